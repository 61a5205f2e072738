// Merging into existing tables (mode 3): which existing table takes a
// source table's rows, and the order the tables go in so that the foreign
// keys the destination checks as rows arrive find their parents' rows.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_idx.h"
#include "UDB/udb_sche.h"

// Why the rows of a source table (`source`, `indexes`) cannot go into the
// existing table whose read-back schema is `dest`; "" when they can. A
// column is taken by the merge rules (t_ftd::conform_to) or when the
// existing column has the type a conversion creates for the source's
// column (sql_created_types), so a table an earlier run made always takes
// its source's rows. Otherwise the first column that is not taken is
// named with both types ("column 'd' is date in the source, int in the
// destination"), or both column counts.
std::string tab_merge_refusal(const udb_schema& source, const udb_indexes& indexes, const udb_schema& dest);

// The order of a merge's tables by the foreign keys between them.
struct tab_copy_order {
    // Every entry once, each after the entries it refers to (its parents),
    // else in list order.
    std::vector<std::size_t> order;
    // The parents of each entry that must be done before it starts: its
    // keys' tables, without those of its own cycle.
    std::vector<std::vector<std::size_t>> parents;
    // The foreign-key cycles (entries in list order), a table that refers
    // to itself included: their rows go without the checks, which are
    // made afterwards.
    std::vector<std::vector<std::size_t>> cycles;
};

// Orders `count` list entries by `links`, each (child, parent) an entry
// whose table refers to another's (or its own). A cycle is broken: its
// tables need not wait for one another.
tab_copy_order tab_order_by_keys(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& links);
