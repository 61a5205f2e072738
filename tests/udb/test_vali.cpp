// Identifier validators (new and old rules), safe names and names maps.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"

namespace {

using names = std::vector<std::string>;

// The set counts distinct entries, so a repeated word in the table would lower the count below
// 167. The old rules refuse each word in its own spelling and in upper case.
TEST(Validator, ReservedWordsTableHas167DistinctWordsAllRefusedByOldRules)
{
    std::set<std::string> distinct;
    sql_old_validator old;
    sql_new_validator fresh;
    for (std::string_view w : udb_reserved_words) {
        distinct.insert(std::string(w));
        std::string upper(w);
        // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_FALSE(old.is_acceptable(std::string(w))) << w;
        EXPECT_FALSE(old.is_acceptable(upper)) << upper;
        EXPECT_TRUE(fresh.is_acceptable(upper)) << upper;  // the new rules take no reserved word
    }
    EXPECT_EQ(distinct.size(), 167u);
    EXPECT_TRUE(distinct.count("order") && distinct.count("zerofill") && distinct.count("if"));
}

// Table names refuse all 16 characters. Column and index names refuse only the first
// udb_column_invalid_count of them and accept the rest, which is why "." and "/" survive in a
// column name. For table names get_safe_name turns each refused character into "_".
TEST(Validator, InvalidCharactersTablesAndColumns)
{
    ASSERT_EQ(udb_invalid_chars.size(), 16u);
    sql_new_tn_validator tables({}, {});
    udb_schema schema;
    sql_new_fn_validator columns(schema);
    udb_indexes no_indexes;
    sql_new_in_validator indexes(no_indexes);
    // Placing the character between "a" and "b" keeps rules about a name's ends out of the result,
    // so only the character rule decides.
    for (std::size_t i = 0; i < udb_invalid_chars.size(); ++i) {
        const std::string name = std::string("a") + udb_invalid_chars[i] + "b";
        const bool column_rule = i < udb_column_invalid_count;
        EXPECT_FALSE(tables.is_acceptable(name)) << name;
        EXPECT_EQ(columns.is_acceptable(name), !column_rule) << name;
        EXPECT_EQ(indexes.is_acceptable(name), !column_rule) << name;
    }
    EXPECT_EQ(tables.get_safe_name("a`b\"c'd^e*f#g\\h;i+j|k:l<m>n?o.p/q"),
              "a_b_c_d_e_f_g_h_i_j_k_l_m_n_o_p_q");
    EXPECT_EQ(columns.get_safe_name("unit.price/kg"), "unit.price/kg");
}

struct accept_case {
    const char* name;
    bool new_rules;
    bool old_rules;
    bool old_db_rules;
};

// The new rules accept inner spaces, leading digits, all-digit names, non-ASCII letters, '-' and
// reserved words. They refuse surrounding spaces, the empty name, '/', more than 64 characters,
// characters outside the Basic Multilingual Plane and malformed bytes. The old rules also refuse
// spaces, all-digit names, "日本", '-' and reserved words, though "café" passes. The old database
// rules also refuse a leading digit. Length counts characters, so 64 "ä" (128 bytes) passes.
TEST(Validator, AcceptanceNewAndOldRules)
{
    const std::string s64(64, 'x');
    const std::string s65(65, 'x');
    std::string a64;
    for (int i = 0; i < 64; ++i) a64 += "ä";  // 64 characters, 128 bytes
    const accept_case cases[] = {
        {"Orders", true, true, true},
        {"Order Details", true, false, false},
        {" Orders", false, false, false},
        {"Orders ", false, false, false},
        {"", false, false, false},
        {"2004", true, false, false},
        {"1abc", true, true, false},
        {"abc1", true, true, true},
        {"a$_1", true, true, true},
        {"café", true, true, true},
        {"日本", true, false, false},
        {"a-b", true, false, false},
        {"Sales/2004", false, false, false},
        {s64.c_str(), true, true, true},
        {s65.c_str(), false, false, false},
        {a64.c_str(), true, true, true},
        {"order", true, false, false},
        // MySQL takes no character beyond the Basic Multilingual Plane in a name.
        {"Tab\xF0\x9F\x98\x80", false, false, false},
        {"bad\xFF" "byte", false, false, false},
    };
    sql_new_validator fresh;
    sql_old_validator old;
    sql_old_dn_validator old_db;
    for (const accept_case& c : cases) {
        EXPECT_EQ(fresh.is_acceptable(c.name), c.new_rules) << c.name;
        EXPECT_EQ(old.is_acceptable(c.name), c.old_rules) << c.name;
        EXPECT_EQ(old_db.is_acceptable(c.name), c.old_db_rules) << c.name;
    }
}

// old_rules picks the validator, in_use goes to its constructor, and each taken name is added
// afterwards with add_taken_name.
struct safe_case {
    bool old_rules;
    names in_use;
    names taken;
    std::string input;
    std::string expected;
};

// Surrounding spaces are trimmed, and each refused character, not each byte, becomes "_". A clash
// ignoring case adds a five-digit counter from 00000, skipping any that are also in use. For
// example, " Sales " with "SALES" and "sales00000" in use gives "Sales00001". Under the old rules
// a reserved word gets the counter, and a leading digit becomes "_", so "2004" gives "_004".
TEST(Validator, SafeTableNames)
{
    const safe_case cases[] = {
        {false, {}, {}, "Order Details", "Order Details"},
        {false, {}, {}, "Sales/2004", "Sales_2004"},
        {false, {}, {}, " Sales", "Sales"},
        {false, {"Sales"}, {}, " Sales", "Sales00000"},
        {false, {"SALES", "sales00000"}, {}, " Sales ", "Sales00001"},
        {false, {}, {"Customers"}, "CUSTOMERS", "CUSTOMERS00000"},
        {false, {"customers00000"}, {"Customers"}, "CUSTOMERS", "CUSTOMERS00001"},
        {false, {}, {}, "", "00000"},
        {true, {}, {}, "order", "order00000"},
        {true, {}, {}, "ORDER", "ORDER00000"},
        {true, {}, {}, "2004", "_004"},
        {true, {}, {}, "Order Details", "Order_Details"},
        {true, {}, {}, "Sales/2004", "Sales_2004"},
        {true, {}, {}, "日本", "__"},
        {true, {}, {}, "Straße", "Straße"},
        {true, {"Orders"}, {}, "orders", "orders00000"},
        {false, {}, {}, "Tab\xF0\x9F\x98\x80le", "Tab_le"},
        {false, {}, {"Tab_"}, "Tab\xF0\x9F\x98\x80", "Tab_00000"},
    };
    for (const safe_case& c : cases) {
        std::unique_ptr<udb_validator> v;
        // The in-use list is the first argument for the old validator but the second for the new
        // one.
        if (c.old_rules)
            v = std::make_unique<sql_old_tn_validator>(c.in_use, names{});
        else
            v = std::make_unique<sql_new_tn_validator>(names{}, c.in_use);
        for (const std::string& t : c.taken) v->add_taken_name(t);
        EXPECT_EQ(v->get_safe_name(c.input), c.expected) << (c.old_rules ? "old: " : "new: ") << c.input;
    }
}

// Names in the constructor's first list do not make "Customers" unacceptable. Only after
// add_taken_name does the other spelling count as a duplicate, ignoring case.
TEST(Validator, SecondTableOfSameNameIgnoringCaseIsRenamed)
{
    sql_new_tn_validator v({"Customers", "CUSTOMERS"}, {});
    ASSERT_TRUE(v.is_acceptable("Customers"));
    v.add_taken_name("Customers");  // what the run does after naming a table
    EXPECT_FALSE(v.is_acceptable("CUSTOMERS"));
    EXPECT_EQ(v.get_safe_name("CUSTOMERS"), "CUSTOMERS00000");
}

// Both validators cut a 70-character column name to its first 63 characters. If that cut is
// already a column, the name is cut to 58 characters and the five-digit counter is added, keeping
// the result at 63 characters.
TEST(Validator, LongColumnNamesAreCutByCharacters)
{
    std::string name;
    for (int i = 0; i < 70; ++i) name += static_cast<char>('a' + i % 26);
    const std::string first63 = name.substr(0, 63);
    const std::string first58 = name.substr(0, 58);

    udb_schema schema;
    schema.add(t_ftd(0, "id", VT_I4, true, true));
    EXPECT_EQ(sql_new_fn_validator(schema).get_safe_name(name), first63);
    EXPECT_EQ(sql_old_fn_validator(schema).get_safe_name(name), first63);

    schema.add(t_ftd(0, first63, VT_I4, false, false));
    EXPECT_EQ(sql_new_fn_validator(schema).get_safe_name(name), first58 + "00000");
    schema.add(t_ftd(0, first58 + "00000", VT_I4, false, false));
    EXPECT_EQ(sql_new_fn_validator(schema).get_safe_name(name), first58 + "00001");

    // 70 two-byte characters: cut to 63 characters, not 63 bytes.
    std::string wide;
    for (int i = 0; i < 70; ++i) wide += "ü";
    udb_schema none;
    const std::string cut = sql_new_fn_validator(none).get_safe_name(wide);
    // Seventy two-byte "ü" are cut to 63 characters, which is 126 bytes, not 63.
    EXPECT_EQ(tk_utf8_length(cut), 63u);
    EXPECT_EQ(cut.size(), 126u);
    udb_schema cut_taken;
    cut_taken.add(t_ftd(0, cut, VT_BSTR, false, false));
    EXPECT_EQ(sql_new_fn_validator(cut_taken).get_safe_name(wide),
              std::string(tk_utf8_prefix(wide, 58)) + "00000");
}

// Refuses every name and counts the questions, to show where the search ends.
class refusing_validator : public udb_validator {
public:
    // The base is given the maximum name length and an empty list.
    refusing_validator() : udb_validator(udb_max_name_length, {}) {}
    bool is_acceptable(const std::string&) const override
    {
        ++asked;
        return false;
    }
    mutable int asked = 0;
};

// get_safe_name asks once about the name itself and then about each of the 100000 counters, 00000
// to 99999. When every one is refused it throws tk_mail_assertion.
TEST(Validator, ExhaustingTheHundredThousandCandidatesIsAnInternalError)
{
    refusing_validator v;
    EXPECT_THROW(v.get_safe_name("t"), tk_mail_assertion);
    EXPECT_EQ(v.asked, 1 + 100000);
    // The old rules refuse every all-digit candidate of an empty name.
    EXPECT_THROW(sql_old_validator().get_safe_name(""), tk_mail_assertion);
}

// is_duplicated folds case, including "ä" against "Ä". get_safe_name keeps the caller's spelling
// and adds the counter.
TEST(Validator, DuplicatesAreFoundIgnoringCase)
{
    udb_indexes idx;
    idx.add(udb_index("PK_Orders", true, true, {"OrderID"}));
    sql_new_in_validator v(idx);
    EXPECT_TRUE(v.is_duplicated("pk_orders"));
    EXPECT_TRUE(v.is_duplicated("PK_ORDERS"));
    EXPECT_FALSE(v.is_duplicated("PK_Orders2"));
    EXPECT_EQ(v.get_safe_name("pk_orders"), "pk_orders00000");
    sql_new_tn_validator t({"ärger"}, {});
    EXPECT_TRUE(t.is_duplicated("ÄRGER"));
}

// add ignores a key that repeats exactly but keeps keys that differ only in case, so the size is
// 2. A second argument of true asks for the exact key; a miss returns the query unchanged.
// source_of maps a target back to its key, or gives nullopt.
TEST(NamesMap, FirstEntryStaysAndLookupsFollowKeyOrder)
{
    t_names_map m;
    m.add("orders", "orders_b");
    m.add("ORDERS", "orders_a");
    m.add("orders", "ignored");
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.get_mapped_name("orders", true), "orders_b");
    EXPECT_EQ(m.get_mapped_name("Orders", true), "Orders");
    // Case folded: the first key in byte order ("ORDERS" < "orders") wins,
    // unless a key is spelt exactly so.
    EXPECT_EQ(m.get_mapped_name("Orders", false), "orders_a");
    EXPECT_EQ(m.get_mapped_name("orders", false), "orders_b");
    EXPECT_EQ(m.source_of("orders_a"), std::optional<std::string>("ORDERS"));
    EXPECT_EQ(m.source_of("nowhere"), std::nullopt);
    EXPECT_EQ(m.get_mapped_name("Customers", false), "Customers");
}

// add_fn_map stores a copy keyed by the exact table name, so "ORDERS" finds no column map. A later
// change to cols is not seen. table_map() gives write access to the table-name map, whose lookups
// also honour the exact flag.
TEST(NamesMap, ColumnMapsAreStoredByExactTableName)
{
    udb_names_map nm;
    t_names_map cols;
    cols.add("order", "order00000");
    nm.add_fn_map("Orders", cols);
    cols.add("desc", "desc00000");  // the stored map is a copy
    EXPECT_EQ(nm.get_fn_mapped_name("Orders", "ORDER", false), "order00000");
    EXPECT_EQ(nm.get_fn_mapped_name("Orders", "ORDER", true), "ORDER");
    EXPECT_EQ(nm.get_fn_mapped_name("Orders", "desc", false), "desc");
    EXPECT_EQ(nm.get_fn_mapped_name("ORDERS", "order", false), "order");
    EXPECT_EQ(nm.get_fn_mapped_name("Customers", "order", false), "order");
    nm.table_map().add("Order Details", "Order_Details");
    EXPECT_EQ(nm.get_tn_mapped_name("order details", false), "Order_Details");
    EXPECT_EQ(nm.get_tn_mapped_name("order details", true), "order details");
}

}  // namespace
