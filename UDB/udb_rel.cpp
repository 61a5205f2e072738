// Foreign-key equality, lookups and generated constraint names.
#include "UDB/udb_rel.h"

#include <algorithm>

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

// Every string and list is taken by value and moved into its member.
udb_relationship::udb_relationship(std::string name_, std::string key_name_, std::string table_,
                                   std::string referenced_table_, std::vector<std::string> fields_,
                                   std::vector<std::string> referenced_fields_,
                                   std::string trailing_clause_)
    : name(std::move(name_)),
      key_name(std::move(key_name_)),
      table(std::move(table_)),
      referenced_table(std::move(referenced_table_)),
      trailing_clause(std::move(trailing_clause_)),
      fields(std::move(fields_)),
      referenced_fields(std::move(referenced_fields_))
{
}

// The short form leaves name and key_name empty and delegates to the full constructor.
udb_relationship::udb_relationship(std::string table_, std::string referenced_table_,
                                   std::vector<std::string> fields_,
                                   std::vector<std::string> referenced_fields_,
                                   std::string trailing_clause_)
    : udb_relationship({}, {}, std::move(table_), std::move(referenced_table_), std::move(fields_),
                       std::move(referenced_fields_), std::move(trailing_clause_))
{
}

namespace {
// The result is true when each entry of `mine` occurs somewhere in `theirs` (exact bytes),
// whatever the order; an empty `mine` gives true.
bool all_present(const std::vector<std::string>& mine, const std::vector<std::string>& theirs)
{
    return std::all_of(mine.begin(), mine.end(), [&](const std::string& f) {
        return std::find(theirs.begin(), theirs.end(), f) != theirs.end();
    });
}
}  // namespace

bool udb_relationship::operator==(const udb_relationship& other) const
{
    tk_trace(1, "udb_relationship::operator==");
    // Table names compare exactly; the constraint names and the trailing clause play no part in
    // equality.
    if (table != other.table || referenced_table != other.referenced_table) return false;
    // Sizes are compared first because all_present looks in one direction only. With equal sizes,
    // fields {A, B} and {B, A} count as equal.
    if (fields.size() != other.fields.size()) return false;
    if (referenced_fields.size() != other.referenced_fields.size()) return false;
    if (!all_present(fields, other.fields)) {
        tk_trace(1, "fk_flds are not equal");
        return false;
    }
    if (!all_present(referenced_fields, other.referenced_fields)) {
        tk_trace(1, "pk_flds are not equal");
        return false;
    }
    return true;
}

const udb_relationship& udb_relationships::get_index(const std::string& name) const
{
    tk_trace(1, "udb_relationships::get_index(%s)", name.c_str());
    if (const udb_relationship* found = find_named(name)) return *found;
    // An unknown name fails through TK_FAIL; callers wanting a test should use is_acceptable_name.
    TK_FAIL("the database has no foreign key \"" + name + "\"");
}

udb_relationship& udb_relationships::get_index(const std::string& name)
{
    return const_cast<udb_relationship&>(
        static_cast<const udb_relationships&>(*this).get_index(name));
}

bool udb_relationships::is_acceptable_name(const std::string& name) const
{
    tk_trace(1, "udb_relationships::is_acceptable_name(%s)", name.c_str());
    // A name is acceptable only when no foreign key already uses it under case folding.
    return find_named(name) == nullptr;
}

bool udb_relationships::find(const udb_relationship& rel) const
{
    tk_trace(1, "udb_relationships::find");
    // Matching goes through operator==, so a foreign key with the same tables and columns is found
    // even under another name.
    return std::any_of(m_items.begin(), m_items.end(),
                       [&](const udb_relationship& r) { return rel == r; });
}

std::string udb_relationships::gen_relship_name(const udb_relationship& rel) const
{
    tk_trace(1, "udb_relationships::gen_relship_name");
    static constexpr const char* k_pieces[] = {"_", "1", "_", "2", "_", "3"};
    // The base name puts the referenced table first: referenced "Orders" and table "Lines" give
    // "FK_Orders_Lines".
    std::string candidate = "FK_" + rel.referenced_table + "_" + rel.table;
    // Each step adds a piece, so the candidate differs from every name of the
    // list after at most size() + 1 steps: the loop ends.
    for (std::size_t k = 0;; ++k) {
        if (is_acceptable_name(candidate)) return candidate;
        tk_trace(2, "%s is not acceptable as a FK name", candidate.c_str());
        // The pieces repeat in the cycle "_", "1", "_", "2", "_", "3". If "FK_Orders_Lines" is
        // taken, the next tries are "FK_Orders_Lines_", then "FK_Orders_Lines_1", then
        // "FK_Orders_Lines_1_", and so on.
        candidate += k_pieces[k % 6];
    }
}
