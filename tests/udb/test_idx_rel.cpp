// Indexes and foreign-key relationships: lookups, equality, generated names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TK/tk_errco.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_rel.h"

namespace {

using names = std::vector<std::string>;

// The cases expect consists_of_fields to accept any leading run of the key columns, in order and
// ignoring case. {"A","B"} matches a, b, c. A gap ({"a","c"}), a later start ({"b","c"}) or one
// column too many fails. The empty list also counts as a leading run.
TEST(Index, LeadingPartOfTheKey)
{
    const udb_index idx("IX_abc", false, false, {"a", "b", "c"});
    const struct {
        names columns;
        bool expected;
    } cases[] = {
        {{"A", "B"}, true},
        {{"a", "b", "c"}, true},
        {{}, true},
        {{"b", "c"}, false},
        {{"a", "b", "c", "d"}, false},
        {{"a", "c"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idx.consists_of_fields(c.columns), c.expected) << ::testing::PrintToString(c.columns);
    }
    // An empty collection reports no index even for the empty column list, although a single index
    // accepts that list as a leading run.
    udb_indexes all;
    EXPECT_FALSE(all.has_index_on_fields({}));
    all.add(udb_index("PK", true, true, {"id"}));
    all.add(idx);
    // "A" is found as the first column of IX_abc, ignoring case. "b" is neither PK's "id" nor a
    // leading column of any index.
    EXPECT_TRUE(all.has_index_on_fields({"A"}));
    EXPECT_FALSE(all.has_index_on_fields({"b"}));
}

// Index names are found ignoring case, while is_idx_field compares column names exactly. "orderid"
// is found only because IX_Cust spells it that way.
TEST(Index, NameLookupsIgnoreCaseButKeyColumnTestIsExact)
{
    udb_indexes all;
    all.add(udb_index("PK_Orders", true, true, {"OrderID"}));
    all.add(udb_index("IX_Cust", false, false, {"orderid", "CustomerID"}));
    // get_index hands back the stored index with its stored spelling, whatever case the query
    // used.
    EXPECT_EQ(all.get_index("pk_orders").fields, names{"OrderID"});
    EXPECT_EQ(all.get_index("IX_CUST").name, "IX_Cust");
    // An unknown name throws tk_mail_assertion rather than returning an empty index.
    EXPECT_THROW(all.get_index("IX_None"), tk_mail_assertion);
    // is_acceptable_name refuses a name that is taken under any case, so "PK_ORDERS" clashes with
    // "PK_Orders".
    EXPECT_FALSE(all.is_acceptable_name("PK_ORDERS"));
    EXPECT_TRUE(all.is_acceptable_name("PK_Orders2"));

    // With false every index is searched: "OrderID" comes from PK_Orders and "orderid" from
    // IX_Cust, but "ORDERID" matches neither spelling.
    EXPECT_TRUE(all.is_idx_field("OrderID", false));
    EXPECT_TRUE(all.is_idx_field("orderid", false));
    EXPECT_FALSE(all.is_idx_field("ORDERID", false));
    EXPECT_TRUE(all.is_idx_field("CustomerID", false));
    EXPECT_FALSE(all.is_idx_field("CustomerID", true));  // not in the primary key
    // With true only PK_Orders counts, so only its own spelling "OrderID" is found; "orderid"
    // lives only in IX_Cust.
    EXPECT_TRUE(all.is_idx_field("OrderID", true));
    EXPECT_FALSE(all.is_idx_field("orderid", true));
}

// Builds a relationship named "FK_x" with key "PK_Customers" from the child table (default
// "Orders") to "Customers", with an empty trailing clause. The cases then vary only the columns
// and the child table.
udb_relationship orders_to_customers(names fk, names pk, std::string child = "Orders")
{
    return udb_relationship("FK_x", "PK_Customers", std::move(child), "Customers", std::move(fk),
                            std::move(pk), "");
}

// Equality pairs each referencing column with its referenced column and ignores the order of the
// pairs. It also ignores the name, the key name and the trailing clause. Table and column names
// must match exactly, case included.
TEST(Relationship, EqualityIgnoresOrderAndNamesButNotTables)
{
    const udb_relationship base = orders_to_customers({"CustomerID", "ShipVia"}, {"CustomerID", "ShipperID"});
    const struct {
        const char* what;
        udb_relationship other;
        bool equal;
    } cases[] = {
        {"same, columns reordered",
         orders_to_customers({"ShipVia", "CustomerID"}, {"ShipperID", "CustomerID"}), true},
        {"short form, other names and clause",
         udb_relationship("Orders", "Customers", {"ShipVia", "CustomerID"}, {"CustomerID", "ShipperID"},
                          "ON DELETE CASCADE"),
         true},
        {"other child table",
         orders_to_customers({"CustomerID", "ShipVia"}, {"CustomerID", "ShipperID"}, "Invoices"), false},
        {"child table differs in case",
         orders_to_customers({"CustomerID", "ShipVia"}, {"CustomerID", "ShipperID"}, "ORDERS"), false},
        {"fewer columns", orders_to_customers({"CustomerID"}, {"CustomerID"}), false},
        {"other referencing column",
         orders_to_customers({"CustomerID", "EmployeeID"}, {"CustomerID", "ShipperID"}), false},
        {"other referenced column",
         orders_to_customers({"CustomerID", "ShipVia"}, {"CustomerID", "ShipID"}), false},
        {"column differs in case",
         orders_to_customers({"customerid", "ShipVia"}, {"CustomerID", "ShipperID"}), false},
    };
    // Each case is compared from both sides, so the == operator must give the same answer either
    // way round.
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.what;
        EXPECT_EQ(c.other == base, c.equal) << c.what;
    }
    // Changing only the referenced table of a copy shows that the parent table takes part in
    // equality too.
    udb_relationship referenced_parent = base;
    referenced_parent.referenced_table = "Shippers";
    EXPECT_FALSE(base == referenced_parent);
}

// The five-argument form takes table, referenced table, both column lists and the clause, and
// leaves name and key_name empty.
TEST(Relationship, ShortFormLeavesNamesEmpty)
{
    const udb_relationship r("Orders", "Customers", {"CustomerID"}, {"CustomerID"}, "ON DELETE CASCADE");
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.key_name, "");
    EXPECT_EQ(r.table, "Orders");
    EXPECT_EQ(r.referenced_table, "Customers");
    EXPECT_EQ(r.trailing_clause, "ON DELETE CASCADE");
}

// find goes by relationship equality, so a nameless short-form copy is found, but one pointing at
// "Employees" is not. get_index looks up by name ignoring case.
TEST(Relationships, LookupsAndFind)
{
    udb_relationships all;
    EXPECT_FALSE(all.find(orders_to_customers({"CustomerID"}, {"CustomerID"})));
    udb_relationship r = orders_to_customers({"CustomerID"}, {"CustomerID"});
    r.name = "FK_Orders_Customers";
    all.add(r);
    EXPECT_EQ(all.get_index("fk_orders_customers").table, "Orders");
    EXPECT_THROW(all.get_index("FK_None"), tk_mail_assertion);
    // A taken relationship name clashes under any case.
    EXPECT_FALSE(all.is_acceptable_name("FK_ORDERS_CUSTOMERS"));
    EXPECT_TRUE(all.find(udb_relationship("Orders", "Customers", {"CustomerID"}, {"CustomerID"}, "")));
    EXPECT_FALSE(all.find(udb_relationship("Orders", "Employees", {"CustomerID"}, {"CustomerID"}, "")));
}

// The first candidate is "FK_" + referenced table + "_" + child table. Each later name appends
// alternately "_" and the next digit of the cycle 1, 2, 3, so "..._1_2_3_" is followed by
// "..._1_2_3_1".
TEST(Relationships, GeneratedNamesGrowBySuffixCycle)
{
    const char* expected[] = {
        "FK_Customers_Orders",         "FK_Customers_Orders_",       "FK_Customers_Orders_1",
        "FK_Customers_Orders_1_",      "FK_Customers_Orders_1_2",    "FK_Customers_Orders_1_2_",
        "FK_Customers_Orders_1_2_3",   "FK_Customers_Orders_1_2_3_", "FK_Customers_Orders_1_2_3_1",
        "FK_Customers_Orders_1_2_3_1_",
    };
    const udb_relationship r("Orders", "Customers", {"CustomerID"}, {"CustomerID"}, "");
    udb_relationships all;
    for (const char* name : expected) {
        // Each expected name is taken before the next call, so every call must step exactly once.
        // ASSERT stops at the first mismatch because later names depend on earlier ones.
        ASSERT_EQ(all.gen_relship_name(r), name);
        udb_relationship taken = r;
        taken.name = name;
        all.add(taken);
    }
    // Taken names compare ignoring case.
    udb_relationships upper;
    // Only the lower-case spelling is taken, yet the base name counts as taken, so the next
    // candidate comes back.
    udb_relationship taken = r;
    taken.name = "fk_customers_orders";
    upper.add(taken);
    EXPECT_EQ(upper.gen_relship_name(r), "FK_Customers_Orders_");
}

}  // namespace
