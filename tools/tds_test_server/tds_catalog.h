// The served databases: tables with columns, keys, indexes and rows, as the
// script loader builds them. Read-only once the server listens, so sessions
// share it without locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tds_types.h"

namespace tds {

struct expr_node;  // a computed column's compiled expression (tds_compute)

struct column_def {
    std::string name;
    type_desc type;
    bool nullable = true;
    bool identity = false;
    int64_t seed = 1, increment = 1;
    std::optional<std::string> default_text;  // as SQL Server stores it, e.g. ((0))
    std::string default_name;
    std::optional<cell> default_value;        // constant default used by INSERT
    std::string default_error;                // a constant that does not fit: INSERT fails with this
    bool default_now = false;                 // getdate() / CURRENT_TIMESTAMP
    bool default_newid = false;               // newid()
    std::shared_ptr<const expr_node> default_expr;  // any other default this server computes
    std::string collation;                    // text columns: COLLATE or the database's
    // A computed column: its definition as the catalogue stores it
    // ("([Qty]*[Price])"), PERSISTED, and the expression its values come from.
    std::string computed;
    bool persisted = false;
    std::shared_ptr<const expr_node> computed_expr;
};

// A CHECK constraint as sys.check_constraints describes it.
struct check_def {
    std::string name;
    std::string definition;    // as stored, "([Qty]>(0))"
    bool disabled = false;     // ALTER TABLE ... NOCHECK CONSTRAINT
    bool not_trusted = false;  // added WITH NOCHECK, or disabled once
};

struct user_type {
    std::string name;
    type_desc type;
    bool nullable = true;
};

struct index_def {
    std::string name;
    bool unique = false;
    bool clustered = false;
    bool primary = false;
    std::vector<int> cols;
    std::vector<bool> descending;
};

// Referential actions as sp_fkeys reports them.
enum fk_rule : int { rule_cascade = 0, rule_no_action = 1, rule_set_null = 2, rule_set_default = 3 };

struct foreign_key {
    std::string name;
    std::vector<int> cols;
    std::string ref_owner, ref_table;
    std::vector<std::string> ref_cols;
    int update_rule = rule_no_action, delete_rule = rule_no_action;
};

using row = std::vector<cell>;
// Produces row number n (0-based) of a generated table into r.
using row_generator = std::function<void(int64_t n, row& r)>;

struct table_def {
    std::string owner = "dbo";
    std::string name;
    std::vector<column_def> cols;
    std::vector<index_def> indexes;
    std::vector<foreign_key> fks;
    std::vector<check_def> checks;
    std::vector<row> rows;
    int64_t identity_last = 0;     // last identity value handed out
    bool identity_used = false;
    int object_id = 0;             // sys.objects.object_id
    int64_t generated_rows = 0;    // rows of a generated table
    row_generator generator;

    int64_t row_count() const { return generator ? generated_rows : static_cast<int64_t>(rows.size()); }
    int find_column(const std::string& name) const;  // -1 when absent
    const index_def* primary_key() const;
};

// A view, procedure, function or trigger: its text exactly as the script
// gave it (sys.sql_modules.definition, OBJECT_DEFINITION, sp_helptext).
struct param_def {
    std::string name;  // with its @
    type_desc type;
    bool output = false;
    std::optional<std::string> default_text;
};

struct module_def {
    std::string owner = "dbo";
    std::string name;
    std::string type;        // sys.objects.type: "V ", "P ", "FN", "IF", "TF", "TR"
    std::string definition;  // CREATE ... to the end of its batch, as written
    size_t body = 0;         // a function: where its body (after AS) begins in definition
    std::string parent;      // a trigger's table
    std::vector<param_def> params;  // procedures and functions; a function's result is parameter 0
    int object_id = 0;
};

struct sequence_def {
    std::string owner = "dbo";
    std::string name;
    type_desc type;
    int128 start = 0, increment = 1, minimum = 0, maximum = 0, current = 0;
    bool cycle = false;
    bool used = false;  // whether NEXT VALUE FOR has handed out current
    int object_id = 0;
};

struct synonym_def {
    std::string owner = "dbo";
    std::string name;
    std::string target;  // base_object_name as sys.synonyms gives it: "[dbo].[T]"
    int object_id = 0;
};

// sp_addextendedproperty: on the database (level0 empty), a schema object
// (level1) or one of its columns/parameters (level2).
struct extended_property {
    std::string name;
    std::string value;  // sql_variant holding nvarchar
    std::string level0type, level0name, level1type, level1name, level2type, level2name;
};

struct database_def {
    std::string name;
    std::vector<std::unique_ptr<table_def>> tables;
    std::vector<std::string> views;  // view names, in creation order: listed by sp_tables
    std::vector<module_def> modules;
    std::vector<sequence_def> sequences;
    std::vector<synonym_def> synonyms;
    std::vector<extended_property> properties;
    std::vector<std::string> schemas;  // CREATE SCHEMA, besides dbo
    std::vector<std::string> xml_schema_collections;
    int next_object_id = 1977058079;  // object ids handed out to tables and other objects
    int new_object_id() { return next_object_id += 32; }
    std::vector<user_type> user_types;
    // A case-sensitive collation (CREATE DATABASE ... COLLATE ..._CS_...):
    // object names compare exactly, so T and t are two tables.
    bool case_sensitive = false;
    // The database's default collation (text columns without COLLATE).
    std::string collation = "SQL_Latin1_General_CP1_CI_AS";

    // Whether two object names are the same name under the database's collation.
    bool same_name(const std::string& a, const std::string& b) const;
    // Finds a table by name and optional owner (by same_name); nullptr when absent.
    table_def* find_table(const std::string& name, const std::string& owner = "") const;
    const user_type* find_user_type(const std::string& name) const;
    module_def* find_module(const std::string& name, const std::string& owner = "");
    // The object_id of a table (its position) or another object; 0 when absent.
    int object_id_of(const std::string& name, const std::string& owner = "") const;
};

struct catalog {
    std::vector<std::unique_ptr<database_def>> databases;

    database_def* find(const std::string& name) const;
    // Returns the database of that name, created empty when missing.
    database_def& get_or_create(const std::string& name);
    // Sorts every table's rows by its clustered index, as a scan returns them.
    void order_rows();
};

// Adds a generated table of `rows` rows over common types to db.
void add_synthetic_table(database_def& db, const std::string& name, int64_t rows);

// Adds a generated table (id int primary key, v <kind>(max)) of `rows` rows
// whose values have `units` characters (varchar, nvarchar) or bytes
// (varbinary) each; a row's value is made only while it is sent. The value
// of row id: a block of synthetic_lob_block units, drawn from the generator
// below seeded with id, repeated and cut to `units`. Each draw is
// state = state * 6364136223846793005 + 1442695040888963407 (mod 2^64),
// x = state >> 33, starting from state = id; a byte is x & 0xFF, a character
// synthetic_lob_alphabet[x % its size] (UTF-8 there, sent in the column's
// encoding). false for a kind other than "varchar", "nvarchar", "varbinary".
inline constexpr int64_t synthetic_lob_block = 65521;
inline constexpr const char* synthetic_lob_alphabet[] = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
    "u", "v", "w", "x", "y", "z", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N",
    "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", " ", " ", ",", ".", "'", "\\", "\"", "\n", "\r", "\t", "\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC"};
bool add_synthetic_lob_table(database_def& db, const std::string& name, int64_t rows, const std::string& kind,
                             int64_t units);

} // namespace tds
