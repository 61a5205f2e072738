// Table indexes (the primary key among them) in neutral form.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_list.h"

// One index of a table: its name, flags and key columns in key order.
struct udb_index {
    std::string name;
    bool unique = false;
    bool primary = false;
    std::vector<std::string> fields;

    udb_index() = default;
    udb_index(std::string name_, bool unique_, bool primary_,
              std::vector<std::string> fields_ = {})
        : name(std::move(name_)), unique(unique_), primary(primary_), fields(std::move(fields_))
    {
    }

    // True when `columns` is a leading part of the key: no longer than the
    // key and equal (case folded) to the key column at each position. An
    // empty list gives true.
    bool consists_of_fields(const std::vector<std::string>& columns) const;
};

// A table's indexes in the order they were added.
class udb_indexes : public udb_named_list<udb_index> {
public:
    // True when any index has `columns` as a leading part of its key.
    bool has_index_on_fields(const std::vector<std::string>& columns) const;

    // The first index whose name equals `name` (case folded); none: tk_mail_assertion.
    const udb_index& get_index(const std::string& name) const;
    udb_index& get_index(const std::string& name);

    // True when no index has the name (case folded).
    bool is_acceptable_name(const std::string& name) const;

    // True when the column occurs (exact bytes) among the key columns of any
    // index, or of any primary-key index when `primary_only` is set.
    bool is_idx_field(const std::string& column, bool primary_only) const;
};
