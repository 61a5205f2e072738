// Base behaviour of the database and recordset interfaces and the
// custom-conversion hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TK/tk_errco.h"
#include "UDB/udb_db.h"

namespace {

// The smallest writable table: keeps the rendered rows, reads nothing back.
class list_table : public udb_recordset {
public:
    // The base flag is true, which makes this table writable, as the comment above says.
    explicit list_table(std::string name) : udb_recordset(std::move(name), true) {}
    void append_record(const udb_record& record) override
    {
        std::string row;
        // Each field's text is followed by ';', so an empty record gives an empty row.
        for (std::size_t i = 0; i < record.size(); ++i) row += record[i].to_string() + ";";
        rows.push_back(row);
    }
    std::vector<std::string> rows;
};

// A database that only knows table names.
class name_db : public udb_database {
public:
    name_db(std::int32_t mode, bool case_sensitive) : udb_database("db", mode, case_sensitive) {}
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema&,
                                                const udb_indexes&) override
    {
        // A new name is added when check_create_table returns false. For an existing name under a
        // reuse mode it returns true, so the list does not grow. Where the mode forbids creation
        // it throws before anything is added (see the count check in
        // OpenModeDecidesWhetherATableMayBeCreated).
        if (!check_create_table(name)) m_tables.push_back(name);
        return std::make_unique<list_table>(name);
    }
    // The requested mode is ignored; every name gets an empty table.
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t) override
    {
        return std::make_unique<list_table>(name);
    }
};

TEST(Database, TableExistenceFollowsCaseSetting)
{
    name_db folded(udb_mode_new_tables, false);
    // tables() gives the list by reference, so a test can fill it directly.
    folded.tables() = {"Customers", "Orders", "Ärger"};
    EXPECT_TRUE(folded.is_table_exist("ORDERS"));
    // Case folding covers non-ASCII letters too, and names must match whole, not by prefix.
    EXPECT_TRUE(folded.is_table_exist("ärger"));
    EXPECT_FALSE(folded.is_table_exist("Order"));

    name_db exact(udb_mode_new_tables, true);
    exact.tables() = {"Customers", "Orders"};
    EXPECT_FALSE(exact.is_table_exist("ORDERS"));
    EXPECT_TRUE(exact.is_table_exist("Orders"));
}

TEST(Database, BaseDeleteRemovesFirstMatchKeepingOrder)
{
    name_db db(udb_mode_reuse_tables, false);
    db.tables() = {"A", "Orders", "B", "orders"};
    // The match ignores case, the first match is removed and the later "orders" stays in place.
    EXPECT_TRUE(db.delete_tab("ORDERS"));
    EXPECT_EQ(db.tables(), (std::vector<std::string>{"A", "B", "orders"}));
    // Deleting a missing name throws and leaves the list unchanged.
    EXPECT_THROW(db.delete_tab("Missing"), tk_mail_assertion);
    EXPECT_EQ(db.tables().size(), 3u);

    name_db exact(udb_mode_reuse_tables, true);
    exact.tables() = {"Orders"};
    // With case-sensitive names, "ORDERS" does not match "Orders".
    EXPECT_THROW(exact.delete_tab("ORDERS"), tk_mail_assertion);
}

TEST(Database, BaseQueryIsUnsupportedAndRelationshipsAreIgnored)
{
    name_db db(udb_mode_read_only, false);
    EXPECT_EQ(db.name(), "db");
    EXPECT_EQ(db.open_mode(), udb_mode_read_only);
    // The base query is an internal error.
    EXPECT_THROW(db.query("SELECT 1"), tk_mail_assertion);
    udb_relationships rels;
    rels.add(udb_relationship("Orders", "Customers", {"CustomerID"}, {"CustomerID"}, ""));
    // The base ignores relationships and keeps none.
    db.create_relationships(rels);
    EXPECT_TRUE(db.relationships().empty());
}

TEST(Database, OpenModeDecidesWhetherATableMayBeCreated)
{
    const udb_schema schema;
    const udb_indexes indexes;
    const struct {
        std::int32_t mode;
        bool creates_new;
        bool reopens_existing;
    } cases[] = {
        {udb_mode_read_only, false, false},
        {udb_mode_new_tables, true, false},
        {udb_mode_created, true, false},
        {udb_mode_created | udb_mode_reuse_tables, true, true},
        {udb_mode_reuse_tables, true, true},
    };
    for (const auto& c : cases) {
        name_db db(c.mode, false);
        // "ORDERS" below matches this entry because these databases ignore case.
        db.tables() = {"Orders"};
        if (c.creates_new)
            EXPECT_NE(db.create_table("Customers", schema, indexes), nullptr) << c.mode;
        else
            EXPECT_THROW(db.create_table("Customers", schema, indexes), tk_mail_assertion) << c.mode;
        if (c.reopens_existing)
            EXPECT_NE(db.create_table("ORDERS", schema, indexes), nullptr) << c.mode;
        else
            EXPECT_THROW(db.create_table("ORDERS", schema, indexes), tk_mail_assertion) << c.mode;
        EXPECT_EQ(db.tables().size(), c.creates_new ? 2u : 1u) << c.mode;
    }
}

TEST(Recordset, BaseReaderHasNoRowsSoACopyLoopCopiesNothing)
{
    name_db source(udb_mode_read_only, false);
    name_db dest(udb_mode_new_tables, false);
    std::unique_ptr<udb_recordset> from = source.get_table("Orders", udb_mode_read_only);
    std::unique_ptr<udb_recordset> to = dest.create_table("Orders", from->schema(), from->indexes());
    EXPECT_EQ(from->record_count(), 0);
    from->reset();
    EXPECT_TRUE(from->is_eof());
    EXPECT_EQ(from->get_item(), nullptr);
    int copied = 0;
    // The usual copy loop: its body never runs, so the null item is never dereferenced.
    for (from->reset(); !from->is_eof(); from->next(), ++copied) to->append_record(*from->get_item());
    // Stepping back before the first row does not throw.
    from->prev();
    EXPECT_EQ(copied, 0);
    EXPECT_TRUE(static_cast<list_table&>(*to).rows.empty());
    // The destination table was registered by create_table, and finding it ignores case.
    EXPECT_TRUE(dest.is_table_exist("orders"));
}

TEST(Recordset, AddIndexRefusesASecondIndexOfTheSameName)
{
    list_table t("Orders");
    // Index names are compared ignoring case. "PK_Orders" is dropped, the first index keeps its
    // fields and primary flag, and "IX_Date" is added.
    t.add_index(udb_index("pk_orders", true, true, {"OrderID"}));
    t.add_index(udb_index("PK_Orders", false, false, {"Other"}));
    t.add_index(udb_index("IX_Date", false, false, {"OrderDate"}));
    ASSERT_EQ(t.indexes().size(), 2u);
    EXPECT_EQ(t.indexes()[0].fields, std::vector<std::string>{"OrderID"});
    EXPECT_TRUE(t.indexes()[0].primary);
    t.clean_indexes();
    EXPECT_TRUE(t.indexes().empty());
}

TEST(CustomConversion, WithoutAListEveryQueryAnswersNothing)
{
    // No udb_custom_conversion object is alive, so the static queries have no handlers.
    ASSERT_FALSE(udb_custom_conversion::exists());
    const t_ftd column(10, "c", VT_BSTR, false, false);
    // Empty, integer and string values all get no answer.
    for (const ole_variant& v : {ole_variant(), ole_variant(1), ole_variant(std::string("x"))}) {
        EXPECT_FALSE(udb_custom_conversion::is_acceptable2(v));
        EXPECT_EQ(udb_custom_conversion::handle2(v), "");
        EXPECT_FALSE(udb_custom_conversion::handle1_1(column, v).has_value());
    }
    EXPECT_FALSE(udb_custom_conversion::is_acceptable1(column));
    EXPECT_EQ(udb_custom_conversion::handle1(column), "");
}

// Accepts string columns and values of one kind; answers with its tag.
class kind_handler : public udb_conversion_handler {
public:
    kind_handler(ole_vartype kind, std::string tag) : m_kind(kind), m_tag(std::move(tag)) {}
    bool accepts_value(const ole_variant& v) const override { return v.vartype() == m_kind; }
    bool accepts_column(const t_ftd& c) const override { return c.vartype == m_kind; }
    // The answer is the handler's tag followed by the value's text, such as "a:5".
    std::string value_literal(const ole_variant& v) const override { return m_tag + v.to_string(); }
    std::string column_form(const t_ftd& c, const ole_variant&) const override { return m_tag + c.name; }
    std::string column_definition(const t_ftd& c) const override { return m_tag + "COL " + c.name; }

private:
    ole_vartype m_kind;
    std::string m_tag;
};

TEST(CustomConversion, FirstAcceptingHandlerAnswers)
{
    {
        // While this list lives, the static queries consult its handlers in the order they were
        // added.
        udb_custom_conversion list;
        list.add(std::make_unique<kind_handler>(VT_I4, "a:"));
        list.add(std::make_unique<kind_handler>(VT_I4, "b:"));
        list.add(std::make_unique<kind_handler>(VT_BSTR, "s:"));
        EXPECT_TRUE(udb_custom_conversion::is_acceptable2(ole_variant(5)));
        // Two handlers accept VT_I4, and the first one added answers.
        EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(5)), "a:5");
        EXPECT_EQ(udb_custom_conversion::handle2(ole_variant(std::string("x"))), "s:x");
        // No handler accepts a double.
        EXPECT_FALSE(udb_custom_conversion::is_acceptable2(ole_variant(1.5)));
        const t_ftd column(10, "Name", VT_BSTR, false, false);
        EXPECT_TRUE(udb_custom_conversion::is_acceptable1(column));
        // handle1 uses the column definition, and handle1_1 uses the column form.
        EXPECT_EQ(udb_custom_conversion::handle1(column), "s:COL Name");
        EXPECT_EQ(udb_custom_conversion::handle1_1(column, ole_variant()), "s:Name");
        // A null handler is an internal error.
        EXPECT_THROW(list.add(nullptr), tk_mail_assertion);
    }
    // Once the list is destroyed, the queries answer nothing again.
    EXPECT_FALSE(udb_custom_conversion::is_acceptable2(ole_variant(5)));
}

}  // namespace
