// Index lookups: leading-key tests, name lookups, key-column tests.
#include "UDB/udb_idx.h"

#include <algorithm>

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

// When `columns` is longer than the key, it cannot be a leading part. An empty `columns` skips the
// loop and gives true. For example, with key {ID, Date, Line}, {id, date} gives true and {Date}
// gives false, because position 0 must match first.
bool udb_index::consists_of_fields(const std::vector<std::string>& columns) const
{
    tk_trace(1, "udb_index(%s)::consists_of_fields", name.c_str());
    if (columns.size() > fields.size()) return false;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (!tk_iequal(columns[i], fields[i])) return false;
    return true;
}

bool udb_indexes::has_index_on_fields(const std::vector<std::string>& columns) const
{
    tk_trace(1, "udb_indexes::has_index_on_fields");
    // With no indexes this is false, even for an empty `columns`; otherwise an empty `columns`
    // matches the first index.
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const udb_index& i) { return i.consists_of_fields(columns); });
}

const udb_index& udb_indexes::get_index(const std::string& name) const
{
    tk_trace(1, "udb_indexes::get_index(%s)", name.c_str());
    if (const udb_index* found = find_named(name)) return *found;
    TK_FAIL("the table has no index \"" + name + "\"");
}

udb_index& udb_indexes::get_index(const std::string& name)
{
    // The non-const overload reuses the const lookup and removes const from its result; the index
    // is a member of this non-const list.
    return const_cast<udb_index&>(static_cast<const udb_indexes&>(*this).get_index(name));
}

bool udb_indexes::is_acceptable_name(const std::string& name) const
{
    tk_trace(1, "udb_indexes::is_acceptable_name(%s)", name.c_str());
    // A name is acceptable only when it is free of every existing index name under case folding,
    // so "PK_Orders" clashes with "pk_orders".
    return find_named(name) == nullptr;
}

bool udb_indexes::is_idx_field(const std::string& column, bool primary_only) const
{
    tk_trace(1, "udb_indexes::is_idx_field(%s)", column.c_str());
    for (const udb_index& i : m_items) {
        if (primary_only && !i.primary) continue;
        // std::find compares exact bytes, unlike consists_of_fields, which folds case: column "Id"
        // is not found in a key listing "ID".
        if (std::find(i.fields.begin(), i.fields.end(), column) != i.fields.end()) {
            tk_trace(1, "index field");
            return true;
        }
    }
    tk_trace(1, "non-index field");
    return false;
}
