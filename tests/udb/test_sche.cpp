// Column descriptors, the conformity rules, schemas and records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"
#include "UDB/udb_rec.h"
#include "UDB/udb_sche.h"

namespace {

// Makes a column of the given type and size, named "c" and with both flags false. t_ftd takes
// size, name, type, not_null and auto_increment in that order.
t_ftd col(ole_vartype vt, std::uint32_t size = 0, const char* name = "c")
{
    return t_ftd(size, name, vt, false, false);
}

// One conform_to check: source type and size, destination type and size, and the expected answer.
struct conform_case {
    ole_vartype s_vt;
    std::uint32_t s_size;
    ole_vartype d_vt;
    std::uint32_t d_size;
    bool conforms;
};

// Sizes matter only for strings and large binaries. A 50-character string fits a string column of
// 50, 100 or size 0, but not 40. Into BLOB, BLOB_OBJECT or BYTE_ARRAY the destination must be
// strictly larger or 0: 50 into BLOB 50 fails, 50 into BLOB_OBJECT 51 passes. For equal numeric
// types the size is ignored (I4 4 into I4 8).
TEST(Descriptor, ConformToEveryRule)
{
    const conform_case cases[] = {
        // equal types (decimal and currency either way; strings by size)
        {VT_DECIMAL, 0, VT_CY, 0, true}, {VT_CY, 0, VT_DECIMAL, 0, true},
        {VT_BSTR, 50, VT_BSTR, 50, true}, {VT_I4, 4, VT_I4, 8, true}, {VT_DATE, 0, VT_DATE, 0, true},
        {VT_INT, 0, VT_INT, 0, true},
        // strings and large binaries into larger or unlimited columns
        {VT_BSTR, 50, VT_BSTR, 100, true}, {VT_BSTR, 50, VT_BSTR, 0, true},
        {VT_BSTR, 50, VT_BSTR, 40, false}, {VT_BSTR, 50, VT_BLOB, 0, true},
        {VT_BSTR, 50, VT_BLOB_OBJECT, 51, true}, {VT_BSTR, 50, VT_BYTE_ARRAY, 0, true},
        {VT_BSTR, 50, VT_BLOB, 50, false}, {VT_BLOB, 100, VT_BSTR, 0, true},
        {VT_BYTE_ARRAY, 100, VT_BSTR, 200, true}, {VT_BYTE_ARRAY, 100, VT_BSTR, 50, false},
        {VT_BLOB_OBJECT, 0, VT_BSTR, 0, true}, {VT_BYTE_ARRAY, 10, VT_BLOB, 0, false},
        {VT_I4, 0, VT_BSTR, 0, false},
        // numeric into eight-byte float
        {VT_I4, 0, VT_R8, 0, true}, {VT_CY, 0, VT_R8, 0, true}, {VT_DECIMAL, 0, VT_R8, 0, true},
        {VT_BOOL, 0, VT_R8, 0, true}, {VT_UI8, 0, VT_R8, 0, true}, {VT_INT, 0, VT_R8, 0, false},
        {VT_DATE, 0, VT_R8, 0, false}, {VT_BSTR, 10, VT_R8, 0, false},
        // numeric except eight-byte float into four-byte float
        {VT_I8, 0, VT_R4, 0, true}, {VT_BOOL, 0, VT_R4, 0, true}, {VT_R8, 0, VT_R4, 0, false},
        {VT_DECIMAL, 0, VT_R4, 0, true}, {VT_CY, 0, VT_R4, 0, true},
        // float <-> currency / decimal
        {VT_R4, 0, VT_CY, 0, true}, {VT_R4, 0, VT_DECIMAL, 0, true},
        {VT_R8, 0, VT_CY, 0, false}, {VT_R8, 0, VT_DECIMAL, 0, false}, {VT_I4, 0, VT_CY, 0, false},
        // boolean into signed byte
        {VT_BOOL, 0, VT_I1, 0, true}, {VT_UI1, 0, VT_I1, 0, false},
        // into two-byte integer
        {VT_BOOL, 0, VT_I2, 0, true}, {VT_I1, 0, VT_I2, 0, true}, {VT_UI1, 0, VT_I2, 0, true},
        {VT_UI2, 0, VT_I2, 0, false}, {VT_I4, 0, VT_I2, 0, false},
        // into four-byte integer (boolean is not in the list)
        {VT_I1, 0, VT_I4, 0, true}, {VT_UI1, 0, VT_I4, 0, true}, {VT_I2, 0, VT_I4, 0, true},
        {VT_UI2, 0, VT_I4, 0, true}, {VT_BOOL, 0, VT_I4, 0, false}, {VT_UI4, 0, VT_I4, 0, false},
        // integers into eight-byte integers
        {VT_UI4, 0, VT_I8, 0, true}, {VT_BOOL, 0, VT_I8, 0, true}, {VT_UI8, 0, VT_I8, 0, false},
        {VT_R4, 0, VT_I8, 0, false}, {VT_I8, 0, VT_UI8, 0, true}, {VT_BOOL, 0, VT_UI8, 0, true},
        {VT_R8, 0, VT_UI8, 0, false}, {VT_INT, 0, VT_I8, 0, false},
        // dates and 19-character strings
        {VT_DATE, 0, VT_BSTR, 19, true}, {VT_DATE, 0, VT_BSTR, 20, false},
        {VT_DATE, 0, VT_BSTR, 0, false}, {VT_BSTR, 19, VT_DATE, 0, true},
        {VT_BSTR, 20, VT_DATE, 0, false}, {VT_DATE, 0, VT_I4, 0, false},
    };
    // The rules are not ordered by width. A boolean fits I1, I2, I8, UI8, R4 and R8 but not I4. R4
    // fits currency and decimal while R8 does not. So each row must be read on its own.
    for (const conform_case& c : cases) {
        EXPECT_EQ(col(c.s_vt, c.s_size).conform_to(col(c.d_vt, c.d_size)), c.conforms)
            << "src " << c.s_vt << "/" << c.s_size << " -> dest " << c.d_vt << "/" << c.d_size;
    }
}

// A date source is tried against every other listed type at sizes 0, 18, 19 and 20. Besides a date
// column, only a string column of exactly 19 accepts it.
TEST(Descriptor, DateConformsOnlyToDateAndNineteenCharacterString)
{
    for (ole_vartype vt : {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_BSTR, VT_BOOL, VT_DECIMAL, VT_I1,
                           VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_BLOB,
                           VT_BLOB_OBJECT, VT_BYTE_ARRAY}) {
        for (std::uint32_t size : {0u, 18u, 19u, 20u}) {
            const bool expected = vt == VT_BSTR && size == 19;
            EXPECT_EQ(col(VT_DATE).conform_to(col(vt, size)), expected) << vt << "/" << size;
        }
    }
    EXPECT_TRUE(col(VT_DATE).conform_to(col(VT_DATE)));
}

// operator== compares only the type and, for strings, the size. a and b differ in name, flags,
// default and detail yet compare equal. Changing b's size from 50 to 40 breaks the equality.
// Decimal and currency count as one type, and integer sizes 4 and 0 are ignored.
TEST(Descriptor, EqualityComparesTypeAndStringSizeOnly)
{
    t_ftd a(50, "Name", VT_BSTR, true, false, ole_variant(std::string("x")), 0);
    t_ftd b(50, "Other", VT_BSTR, false, true);
    EXPECT_TRUE(a == b);
    b.size = 40;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(col(VT_DECIMAL, 0) == col(VT_CY, 8));
    EXPECT_TRUE(col(VT_CY) == col(VT_DECIMAL));
    EXPECT_TRUE(col(VT_I4, 4) == col(VT_I4, 0));
    EXPECT_FALSE(col(VT_I4) == col(VT_I2));
    EXPECT_FALSE(col(VT_DECIMAL) == col(VT_R8));
}

// The detail value (10 << 8) | 2 is 2560 + 2 = 2562, that is 0x0A02, and it is kept as given.
TEST(Descriptor, ConstructorKeepsEveryArgumentInOrder)
{
    const t_ftd f(12, "Price", VT_DECIMAL, true, false, ole_variant(3), (10 << 8) | 2);
    EXPECT_EQ(f.size, 12u);
    EXPECT_EQ(f.name, "Price");
    EXPECT_EQ(f.vartype, VT_DECIMAL);
    EXPECT_TRUE(f.not_null);
    EXPECT_FALSE(f.auto_increment);
    // An ole_variant built from the int 3 holds VT_I4 and renders as "3".
    EXPECT_EQ(f.default_value.vartype(), VT_I4);
    EXPECT_EQ(f.default_value.to_string(), "3");
    EXPECT_EQ(f.detail, 0x0A02);
}

// Three columns: an auto-increment not-null I4, a 40-character string whose name starts with a
// non-ASCII letter to exercise case folding beyond ASCII, and a date.
udb_schema orders_schema()
{
    udb_schema s;
    s.add(t_ftd(0, "OrderId", VT_I4, true, true));
    s.add(t_ftd(40, "ärger", VT_BSTR, false, false));
    s.add(t_ftd(0, "OrderDate", VT_DATE, false, false));
    return s;
}

// Lookups fold case beyond ASCII, so "ÄRGER" finds "ärger". get_field returns the stored spelling.
// A partial name such as "Order" finds nothing.
TEST(Schema, LookupsIgnoreCase)
{
    const udb_schema s = orders_schema();
    EXPECT_TRUE(s.find_field("ORDERID"));
    EXPECT_TRUE(s.find_field("ÄRGER"));
    EXPECT_FALSE(s.find_field("Order"));
    EXPECT_EQ(s.get_field("orderid").name, "OrderId");
    EXPECT_EQ(s.get_field_size("ÄRGER"), 40u);
    EXPECT_EQ(s.get_field_type("orderdate"), VT_DATE);
    EXPECT_TRUE(s.is_field_auto("ORDERID"));
    EXPECT_FALSE(s.is_field_auto("ärger"));
}

// Failed name lookups throw tk_mail_assertion. Position 3 in a three-column schema throws
// std::out_of_range, while position 2 is the last column.
TEST(Schema, AbsentNamesAndPositionsFail)
{
    const udb_schema s = orders_schema();
    EXPECT_THROW(s.get_field("Missing"), tk_mail_assertion);
    EXPECT_THROW(s.get_field_size("Missing"), tk_mail_assertion);
    EXPECT_THROW(s.get_field_type("Missing"), tk_mail_assertion);
    EXPECT_THROW(s.is_field_auto("Missing"), tk_mail_assertion);
    EXPECT_THROW(s[3], std::out_of_range);
    EXPECT_EQ(s[2].name, "OrderDate");
}

// A schema built with false only refers to what add_ref gives it, so setting outside.size after
// adding shows through borrowed[0]. Copy assignment instead copies the descriptors, so renaming
// original[0] later leaves copy untouched.
TEST(Schema, CopyOwnsItsDescriptorsAndReferencesStayOutside)
{
    t_ftd outside(0, "Id", VT_I4, true, false);
    udb_schema borrowed(false);
    borrowed.add_ref(outside);
    EXPECT_FALSE(borrowed.owns());
    outside.size = 4;
    EXPECT_EQ(borrowed[0].size, 4u);

    udb_schema copy = orders_schema();
    udb_schema original = orders_schema();
    // copy already holds three columns; its size stays 3, not 6, so assignment replaces the
    // content rather than appending to it.
    copy = original;
    original[0].name = "Changed";
    EXPECT_EQ(copy[0].name, "OrderId");
    EXPECT_EQ(copy.size(), 3u);
}

// Reads the whole file as raw bytes, so the journal text is compared exactly as written.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Schema conformity is checked column by column in order, ignoring names, and refusals are written
// to the trace log. "renamed" passes because I4 goes into I8, a 40-character string into size 0,
// and a date into a 19-character string. "wrong" fails at column #2, counted from 1, where a
// 40-character string meets an I4. The process id keeps concurrent runs from sharing the file.
TEST(Schema, ConformityByPositionWithReportedReason)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("udb_conform_" + std::to_string(::getpid()))).string();
    udb_schema four = orders_schema();
    four.add(t_ftd(0, "Extra", VT_I4, false, false));
    udb_schema renamed;  // same types, other names: conforms
    renamed.add(t_ftd(0, "a", VT_I8, false, false));
    renamed.add(t_ftd(0, "b", VT_BSTR, false, false));
    renamed.add(t_ftd(19, "c", VT_BSTR, false, false));
    udb_schema wrong;
    wrong.add(t_ftd(0, "OrderId", VT_I4, false, false));
    wrong.add(t_ftd(0, "ärger", VT_I4, false, false));
    wrong.add(t_ftd(0, "OrderDate", VT_DATE, false, false));
    {
        // The log exists only inside this block, so its lifetime ends before the file is read
        // below.
        tk_trace_log log(path, 2);
        EXPECT_FALSE(orders_schema().conform_to(four));
        EXPECT_TRUE(orders_schema().conform_to(renamed));
        EXPECT_FALSE(orders_schema().conform_to(wrong));
    }
    const std::string journal = read_file(path);
    EXPECT_NE(journal.find("Tables are not conformed: src_size=3, dest_size=4"), std::string::npos);
    EXPECT_NE(journal.find("Column #2 doesn't conform (src_vt=8, src_size=40, dest_vt=3, dest_size=0)"),
              std::string::npos)
        << journal;
    // Removes the temporary journal so repeated runs start from an empty file.
    std::filesystem::remove(path);
}

// Each field acts as a variant (vartype, to_string) and also carries its size and name. Name
// lookups fold case, and a missing name or position throws. Adding an empty unique_ptr is refused
// with tk_mail_assertion instead of being stored.
TEST(Record, FieldsKeepValuesAndLookupsIgnoreCase)
{
    udb_record r;
    r.add(udb_field(ole_variant(42), 4, "OrderId"));
    r.add(udb_field(ole_variant(std::string("Ärger")), 40, "ärger"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].vartype(), VT_I4);
    EXPECT_EQ(r[0].to_string(), "42");
    EXPECT_EQ(r[1].size, 40);
    EXPECT_TRUE(r.find_field("ORDERID"));
    EXPECT_TRUE(r.find_field("ÄRGER"));
    EXPECT_FALSE(r.find_field("Missing"));
    EXPECT_EQ(r.get_field("ÄRGER").to_string(), "Ärger");
    EXPECT_THROW(r.get_field("Missing"), tk_mail_assertion);
    EXPECT_THROW(r[2], std::out_of_range);
    EXPECT_THROW(r.add(std::unique_ptr<udb_field>()), tk_mail_assertion);
}

// A source field that renders its value its own way.
class shouting_field : public udb_field {
public:
    using udb_field::udb_field;
    // Wraps the base rendering in angle brackets, so a test can tell whether the derived override
    // was used.
    std::string to_string() const override { return "<" + udb_field::to_string() + ">"; }
    // clone builds a shouting_field, so a copy made through clone keeps the override.
    std::unique_ptr<udb_field> clone() const override { return std::make_unique<shouting_field>(*this); }
};

TEST(Record, DerivedFieldsRenderThroughTheRecord)
{
    udb_record r;
    r.add(std::make_unique<shouting_field>(ole_variant(7), 4, "n"));
    // Even when read through a plain ole_variant reference, the element still dispatches to the
    // derived to_string.
    const ole_variant& v = r[0];
    EXPECT_EQ(v.to_string(), "<7>");
}

// A copy of a record (a batch keeps copies of the rows it carries) renders
// its values as the original does, also into fields it reuses.
TEST(Record, CopiesKeepTheFieldsRendering)
{
    // source mixes a derived field and a plain one, so the copy must keep each field's own
    // rendering.
    udb_record source;
    source.add(std::make_unique<shouting_field>(ole_variant(7), 4, "n"));
    source.add(udb_field(ole_variant(8), 4, "m"));
    udb_record copy;
    copy.add(udb_field(ole_variant(1), 4, "n"));
    // assign replaces the plain field "n" already in copy with one that renders "<7>", and adds
    // "m".
    copy.assign(source);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[0].to_string(), "<7>");
    EXPECT_EQ(copy[1].to_string(), "8");
    // A second assign into fields that already match keeps both the rendering and the name.
    copy.assign(source);
    EXPECT_EQ(copy[0].to_string(), "<7>");
    EXPECT_EQ(copy[0].name, "n");
}

}  // namespace
