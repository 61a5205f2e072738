// Foreign keys on a real server: the comment parser, the read-back from
// information_schema (the same relationships and names as the comment
// would give), and the creation of a source's keys with failures reported
// and the other keys still created.
#include <gtest/gtest.h>

#include <algorithm>

#include "SQL/sql_exce.h"
#include "SQL/sql_fk.h"
#include "sql/sql_server_env.h"
#include "support/report_log.h"

using namespace sql_test;

namespace {

// A flat copy of a relationship's fields, so whole parse results compare with the defaulted
// member-by-member ==.
struct fk_view {
    std::string name, table, referenced_table, trailing;
    std::vector<std::string> fields, referenced_fields;
    bool operator==(const fk_view&) const = default;
};

fk_view view(const udb_relationship& r)
{
    // The order of the values must follow fk_view's members: name, table, referenced_table,
    // trailing, then the two column lists.
    return {r.name, r.table, r.referenced_table, r.trailing_clause, r.fields, r.referenced_fields};
}

// Parses one table comment and returns the relationships found for the named table.
std::vector<fk_view> parse(const std::string& table, const std::string& comment)
{
    udb_relationships out;
    sql_fk_parser(table, comment).do_parse(out);
    std::vector<fk_view> v;
    for (const auto& r : out) v.push_back(view(r));
    return v;
}

// A leading piece of the comment that is not a key clause and must yield no relationship.
const std::string note = "InnoDB free: 4096 kB";

}  // namespace

TEST(SqlFkParser, CommentClausesBecomeNamedRelationships)
{
    struct parse_case {
        std::string comment;
        std::vector<fk_view> expected;
    };
    // The expected name is FK_ followed by the referenced table and then the table holding the
    // key.
    const fk_view orders{"FK_Customers_Orders", "Orders", "Customers", " ON DELETE CASCADE",
                         {"CustomerID"}, {"CustomerID"}};
    // The database part before the slash is dropped from the referenced table; the text after the
    // column list becomes the trailing clause, leading blank included.
    const std::string clause = "(`CustomerID`) REFER `shop/Customers`(`CustomerID`) ON DELETE CASCADE";
    // A clause without a database part is dropped, a piece that is not a clause is skipped, the
    // same clause given twice yields one key, and backticked names keep their inner spaces.
    const parse_case cases[] = {
        {note + "; " + clause, {orders}},
        {note, {}},
        {note + "; (`a`) REFER `t`(`b`)", {}},          // no database part: (2)
        {note + "; not a key; " + clause, {orders}},    // no clause: (1)
        {note + "; " + clause + "; " + clause, {orders}},  // the same key once
        {note + "; (`a` `b c`) REFER `db/P`(`x`, `y`)",
         {{"FK_P_Orders", "Orders", "P", "", {"a", "b c"}, {"x", "y"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse("Orders", c.comment), c.expected) << c.comment;

    std::vector<std::string> columns;
    // Only backticked names are taken, so the bare x is skipped.
    EXPECT_TRUE(sql_fk_parser::get_columns("`a`, x `b`", columns));
    EXPECT_EQ(columns, (std::vector<std::string>{"a", "b"}));
}

TEST(SqlFkReadBack, ServerKeysMatchWhatTheCommentWouldGive)
{
    // server_db works in the named database on the shared server.
    server_db s("tab_fk_read");
    s.db->query("CREATE TABLE Customers (CustomerID VARCHAR(5) PRIMARY KEY) ENGINE=InnoDB");
    s.db->query("CREATE TABLE P (p1 INT, p2 INT, PRIMARY KEY (p1, p2)) ENGINE=InnoDB");
    s.db->query(
        "CREATE TABLE Orders (OrderID INT PRIMARY KEY, CustomerID VARCHAR(5), c1 INT, c2 INT, "
        "CONSTRAINT real_name FOREIGN KEY (CustomerID) REFERENCES Customers (CustomerID) "
        "ON DELETE CASCADE, CONSTRAINT k2 FOREIGN KEY (c2, c1) REFERENCES P (p1, p2)) ENGINE=InnoDB");
    // Reopening with reuse mode reads the tables that exist instead of making new ones.
    s.reopen(udb_mode_reuse_tables);
    // Opening Orders is what lists its keys in relationships().
    s.db->get_table("Orders", udb_mode_read_only);
    std::vector<fk_view> read;
    for (const auto& r : s.db->relationships()) read.push_back(view(r));
    const std::vector<fk_view> from_comment =
        parse("Orders", note +
                            "; (`CustomerID`) REFER `tab_fk_read/Customers`(`CustomerID`) ON DELETE "
                            "CASCADE; (`c2` `c1`) REFER `tab_fk_read/P`(`p1` `p2`)");
    // The comment's order of keys is the server's; compare by name.
    const auto by_name = [](std::vector<fk_view> v) {
        // Sorting by name makes the comparison independent of the order the server returns the
        // keys in.
        std::sort(v.begin(), v.end(), [](const fk_view& a, const fk_view& b) { return a.name < b.name; });
        return v;
    };
    EXPECT_EQ(by_name(read), by_name(from_comment));
    ASSERT_EQ(read.size(), 2u);
    // k2 keeps its columns in declared order, c2 before c1, not sorted.
    EXPECT_EQ(by_name(read)[1].fields, (std::vector<std::string>{"c2", "c1"}));
    // Opening the table again finds the same keys already listed.
    s.db->get_table("Orders", udb_mode_read_only);
    // Still two: opening Orders again does not list its keys a second time.
    EXPECT_EQ(s.db->relationships().size(), 2u);
}

namespace {

// Customers, Orders and Lines are built so the two keys referencing them can be made; FK_Ghost
// names a table never made, and FK_Odd joins a float column to Customers' text key and is expected
// to fail.
struct fk_fixture : server_db {
    fk_fixture() : server_db("tab_fk_create")
    {
        udb_schema customers;
        customers.add(t_ftd(5, "CustomerID", VT_BSTR, true, false));
        db->create_table("Customers", customers, one_index("PK_Customers", true, {"CustomerID"}));
        udb_schema orders;
        orders.add(t_ftd(0, "OrderID", VT_I4, true, false));
        orders.add(t_ftd(5, "CustomerID", VT_BSTR, false, false));
        db->create_table("Orders", orders, one_index("PK_Orders", true, {"OrderID"}));
        udb_schema lines;
        lines.add(t_ftd(0, "OrderID", VT_I4, true, false));
        lines.add(t_ftd(0, "Line", VT_I4, true, false));
        db->create_table("Lines", lines, one_index("PK_Lines", true, {"OrderID", "Line"}));
        udb_schema odd;
        odd.add(t_ftd(0, "ref", VT_R8, false, false));
        db->create_table("Odd", odd, {});
        keys.add(udb_relationship("FK_Orders_Customers", "", "Orders", "Customers", {"CustomerID"},
                                  {"CustomerID"}, ""));
        keys.add(udb_relationship("FK_Ghost", "", "Ghost", "Customers", {"CustomerID"},
                                  {"CustomerID"}, ""));
        keys.add(udb_relationship("FK_Odd", "", "Odd", "Customers", {"ref"}, {"CustomerID"}, ""));
        keys.add(udb_relationship("FK_Lines_Orders", "", "Lines", "Orders", {"OrderID"},
                                  {"OrderID"}, ""));
    }
    // Always a unique index; primary says whether it is the primary key.
    static udb_indexes one_index(const char* name, bool primary, std::vector<std::string> fields)
    {
        udb_indexes ix;
        ix.add(udb_index(name, true, primary, std::move(fields)));
        return ix;
    }
    // Reads the foreign keys back from information_schema, ordered by name so results compare
    // directly.
    rows constraints() const
    {
        return select("SELECT CONSTRAINT_NAME, TABLE_NAME, REFERENCED_TABLE_NAME FROM "
                      "information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                      "CONSTRAINT_SCHEMA='tab_fk_create' ORDER BY 1");
    }
    udb_relationships keys;
};

}  // namespace

TEST(SqlFkCreate, FailedKeysAreReportedAndTheOthersCreated)
{
    fk_fixture f;
    std::vector<std::pair<std::string, std::string>> reports;
    // With a reporter set, each failure is passed to it and creation goes on to the next key;
    // every one reported is expected at level 0.
    f.db->set_error_reporter([&](const std::string& object, const tk_exception& e) {
        reports.emplace_back(object, e.message());
        EXPECT_EQ(e.level(), 0);
    });
    f.db->create_relationships(f.keys);
    const std::string msg =
        "Can't create foreign key. Contact to support@quillmarch.example for the solution.";
    // FK_Ghost's table is not in the database (not part of the run): skipped.
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"Foreign key 'FK_Odd'", msg}}));
    // Both valid keys exist, although FK_Odd's failure comes between them in the list.
    EXPECT_EQ(f.constraints(), (rows{{"FK_Lines_Orders", "Lines", "Orders"},
                                     {"FK_Orders_Customers", "Orders", "Customers"}}));
    // Lines' primary key already leads with OrderID: no further index.
    EXPECT_EQ(f.scalar("SELECT COUNT(DISTINCT INDEX_NAME) FROM information_schema.STATISTICS WHERE "
                       "TABLE_SCHEMA='tab_fk_create' AND TABLE_NAME='Lines'"),
              "1");
    // FOREIGN_KEY_CHECKS is back at 1 once creation is over.
    EXPECT_EQ(engine_scalar(f.engine, "SELECT @@FOREIGN_KEY_CHECKS"), "1");
}

TEST(SqlFkCreate, LongNamesAreShortenedUniquelyAndReported)
{
    fk_fixture f;
    // The stem is 63 characters, and the first full name, 70 characters, is shortened to exactly
    // the stem.
    const std::string stem = "FK_" + std::string(60, 'x');  // 63 characters
    const std::string first = stem + "_Orders";               // 70 characters
    const std::string second = stem + "_Lines_";
    udb_relationships keys;
    keys.add(udb_relationship(first, "", "Orders", "Customers", {"CustomerID"}, {"CustomerID"}, ""));
    keys.add(udb_relationship(second, "", "Lines", "Orders", {"OrderID"}, {"OrderID"}, ""));
    tabulon_test::report_log reports;
    f.db->create_relationships(keys);
    // The second name would shorten to the same stem too; to stay unique it keeps 58 characters
    // and adds 00000, again 63 in all.
    const std::string second_name = stem.substr(0, 58) + "00000";
    // Sorted by name, the 00000 form comes first, since '0' sorts before 'x' at the 59th
    // character.
    EXPECT_EQ(f.constraints(), (rows{{second_name, "Lines", "Orders"}, {stem, "Orders", "Customers"}}));
    // Each shortening is reported as a notice giving the old and the new name.
    EXPECT_EQ(reports.lines, (std::vector<std::string>{
                                 "notice: Foreign key '" + first + "' -> '" + stem + "'",
                                 "notice: Foreign key '" + second + "' -> '" + second_name + "'"}));
}

TEST(SqlFkCreate, WithoutAReporterTheFirstFailureIsRaised)
{
    fk_fixture f;
    try {
        f.db->create_relationships(f.keys);
        // Reached only if no exception was thrown.
        ADD_FAILURE() << "no failure raised";
    } catch (const tk_exception& e) {
        EXPECT_NE(e.message().find("Can't create foreign key."), std::string::npos);
    }
    // Keys go in list order: FK_Orders_Customers is made, FK_Ghost is skipped, and FK_Odd's
    // failure stops the run before FK_Lines_Orders.
    EXPECT_EQ(f.constraints(), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
}

TEST(SqlFkCreate, AppendModeKeysOnlyTheTablesItMade)
{
    fk_fixture f;
    std::vector<std::string> refused;
    f.db->set_error_reporter([&](const std::string& object, const tk_exception&) { refused.push_back(object); });
    f.db->create_relationships(f.keys);
    ASSERT_EQ(f.constraints().size(), 2u);
    EXPECT_EQ(refused, (std::vector<std::string>{"Foreign key 'FK_Odd'"}));
    // Reusing the tables: Customers, which Orders' key references, and
    // Lines, which holds a key, are dropped and made again (as overwriting
    // existing tables does); only Lines gets its key again, kept Orders keeps
    // its own.
    f.reopen(udb_mode_reuse_tables);
    // From here on, any failure fails the test.
    f.db->set_error_reporter([](const std::string& object, const tk_exception& e) {
        ADD_FAILURE() << object << ": " << e.message();
    });
    for (const char* name : {"Customers", "Lines"}) {
        // The schema and indexes are copied out before the recordset is released, since the table
        // is dropped next.
        std::unique_ptr<udb_recordset> old = f.db->get_table(name, udb_mode_read_only);
        const udb_schema schema = old->schema();
        const udb_indexes indexes = old->indexes();
        old.reset();
        ASSERT_NO_THROW(f.db->delete_tab(name)) << name;
        ASSERT_NO_THROW(f.db->create_table(name, schema, indexes)) << name;
    }
    // created_here matches names regardless of case: lines finds Lines.
    EXPECT_TRUE(f.db->created_here("lines"));
    EXPECT_FALSE(f.db->created_here("Orders"));
    // Dropping Lines took its key with it, while Orders' key survives the dropping of Customers.
    EXPECT_EQ(f.constraints(), (rows{{"FK_Orders_Customers", "Orders", "Customers"}}));
    // Only Lines was made in this session, so only its key is sent; Orders keeps the key it
    // already had.
    f.db->create_relationships(f.keys);
    EXPECT_EQ(f.constraints(), (rows{{"FK_Lines_Orders", "Lines", "Orders"},
                                     {"FK_Orders_Customers", "Orders", "Customers"}}));
    EXPECT_EQ(engine_scalar(f.engine, "SELECT @@FOREIGN_KEY_CHECKS"), "1");

    f.reopen(udb_mode_reuse_tables);
    // After reopening, no table counts as made here, so the keys are not sent again.
    f.db->create_relationships(f.keys);  // nothing made here: nothing sent
    EXPECT_EQ(f.constraints().size(), 2u);
}

TEST(SqlFkCreate, NothingOnServersWithoutForeignKeys)
{
    fk_fixture f;
    // This version word is handled as a server without foreign keys, so no key is created.
    f.engine.set_version(0x03172B);
    f.db->create_relationships(f.keys);
    EXPECT_TRUE(f.constraints().empty());
}
