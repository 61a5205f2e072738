// Foreign-key relationships in neutral form, and their naming rule.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_list.h"

// Referential actions of a foreign key, numbered as SQL Server's catalogue
// (sp_fkeys UPDATE_RULE / DELETE_RULE) numbers them.
enum udb_fk_action : int {
    udb_fk_cascade = 0,
    udb_fk_no_action = 1,
    udb_fk_set_null = 2,
    udb_fk_set_default = 3,
};

// One foreign key: the referencing (child) table and columns, the
// referenced (parent) table and columns, and the texts that come with it.
struct udb_relationship {
    std::string name;             // constraint name
    std::string key_name;         // referenced key's name; empty when not reported
    std::string table;            // referencing (child) table
    std::string referenced_table; // referenced (parent) table
    std::string trailing_clause;  // text after the referenced columns (MySQL's own description)
    std::vector<std::string> fields;            // referencing columns, key order
    std::vector<std::string> referenced_fields; // referenced columns, key order
    // Referential actions the source declares (udb_fk_action); unknown when
    // the source does not tell.
    int on_delete = -1;
    int on_update = -1;

    udb_relationship() = default;
    // Full form (the SQL Server side).
    udb_relationship(std::string name_, std::string key_name_, std::string table_,
                     std::string referenced_table_, std::vector<std::string> fields_,
                     std::vector<std::string> referenced_fields_, std::string trailing_clause_);
    // Short form (the MySQL foreign-key parser): name and key name empty.
    udb_relationship(std::string table_, std::string referenced_table_,
                     std::vector<std::string> fields_, std::vector<std::string> referenced_fields_,
                     std::string trailing_clause_);

    // Same tables (exact), same column counts and every column of each side
    // of this key present (exact) on the same side of the other; column
    // order, names, key names and trailing clauses play no part.
    bool operator==(const udb_relationship& other) const;
};

// A database's foreign keys in the order they were added.
class udb_relationships : public udb_named_list<udb_relationship> {
public:
    // The first relationship named `name` (case folded); none: tk_mail_assertion.
    const udb_relationship& get_index(const std::string& name) const;
    udb_relationship& get_index(const std::string& name);

    // True when no relationship has the name (case folded).
    bool is_acceptable_name(const std::string& name) const;

    // True when any member equals `rel` (operator== called on `rel`).
    bool find(const udb_relationship& rel) const;

    // A name for `rel` that no member has: "FK_<referenced>_<table>", grown
    // by the pieces "_", "1", "_", "2", "_", "3", "_", "1", ... until free.
    std::string gen_relship_name(const udb_relationship& rel) const;
};
