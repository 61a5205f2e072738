// A small shop database for conversion runs: Customers (identity key,
// money, datetime, text), Orders (foreign key to Customers) and an empty
// table, with the rows MariaDB should hold after loading the dump.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OLE/ole_date.h"
#include "support/mariadb_server.h"
#include "support/memory_source.h"

namespace run_test {

// Builds a date value from its text through ole_date, for the Since column of the source rows.
inline ole_variant date_of(const char* text)
{
    return ole_date(text).to_variant();
}

// Fills the given source with three tables. The values include an apostrophe, a backslash path,
// UTF-8 with double quotes, and nulls; Orders row 12 has a null Amount, and Empty has no rows.
inline void build_shop(tabulon_test::memory_database& db)
{
    db.add_table("Customers")
        .column(0, "CustomerID", VT_I4, true, true)
        .column(40, "Name", VT_BSTR, true)
        .column(0, "Balance", VT_CY)
        .column(0, "Since", VT_DATE, false, false, {}, 1)
        .column(0, "Note", VT_BSTR)
        .index(udb_index("PK_Customers", true, true, {"CustomerID"}))
        .row({1, "O'Brien", ole_variant::from_string("12.5", VT_CY), date_of("2004-01-31 10:00:00"),
              "C:\\tmp"})
        .row({2, "Zo\xC3\xAB \"Z\"", ole_variant(), date_of("2004-02-01"), ole_variant()});
    db.add_table("Orders")
        .column(0, "OrderID", VT_I4, true, true)
        .column(0, "CustomerID", VT_I4)
        .column(0, "Amount", VT_R8)
        .index(udb_index("PK_Orders", true, true, {"OrderID"}))
        .index(udb_index("IX_Orders_Customer", false, false, {"CustomerID"}))
        .row({10, 1, 3.5})
        .row({11, 2, -1.25})
        .row({12, 1, ole_variant()});
    db.add_table("Empty").column(0, "id", VT_I4, true).index(udb_index("PK_Empty", true, true, {"id"}));
    // Orders.CustomerID references Customers.CustomerID through PK_Customers; each order's
    // customer, 1 or 2, exists.
    db.relationships().add(udb_relationship("FK_Orders_Customers", "PK_Customers", "Orders", "Customers",
                                            {"CustomerID"}, {"CustomerID"}, ""));
}

using rows = std::vector<tabulon_test::db_row>;

inline const rows& shop_customers()
{
    // The values as MariaDB returns them in text: money 12.5 becomes "12.5000" with four decimals,
    // and the date-only 2004-02-01 gains a midnight time.
    static const rows r = {
        {"1", "O'Brien", "12.5000", "2004-01-31 10:00:00", "C:\\tmp"},
        {"2", "Zo\xC3\xAB \"Z\"", std::nullopt, "2004-02-01 00:00:00", std::nullopt},
    };
    return r;
}

inline const rows& shop_orders()
{
    // The amounts as the server prints the doubles, with NULL for order 12.
    static const rows r = {{"10", "1", "3.5"}, {"11", "2", "-1.25"}, {"12", "1", std::nullopt}};
    return r;
}

}  // namespace run_test
