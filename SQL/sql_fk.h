// Foreign keys on a MySQL server: reading the keys an existing table has
// (from its InnoDB comment on servers before 5.0, from information_schema
// from 5.0 on) and, in sql_database::create_relationships, creating the
// source's keys after the last table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UDB/udb_rel.h"

class sql_database;

// The support address of the "Can't create foreign key" message.
inline constexpr const char* sql_support_address = "support@quillmarch.example";

// Reads the foreign keys out of one table comment ("InnoDB free: ...; (`a`)
// REFER `db/parent`(`b`) ON DELETE CASCADE; ...").
class sql_fk_parser {
public:
    // Splits the comment at ';' (empty pieces kept).
    sql_fk_parser(std::string table, const std::string& comment);

    // Adds every key clause after the first piece (the free-space note) to
    // `out` as a relationship from the parser's table, named by
    // udb_relationships::gen_relship_name; a key already in the list, and a
    // piece that is no key clause, are skipped.
    void do_parse(udb_relationships& out);

    // Appends every backquoted name of `text` to `out`; returns true.
    static bool get_columns(const std::string& text, std::vector<std::string>& out);

    const std::vector<std::string>& pieces() const noexcept { return m_pieces; }

private:
    std::string m_table;
    std::vector<std::string> m_pieces;
};

// The destination names of the foreign keys, in list order: a name the
// index-name rules refuse (longer than 64 characters, a character MySQL
// refuses in names) becomes a safe name unique among them all.
std::vector<std::string> sql_fk_names(const udb_relationships& relationships);

// Reports a foreign key whose name changed ("Foreign key 'a' -> 'b'").
void sql_report_fk_rename(const std::string& from, const std::string& to);
// Reports a foreign key of two converted tables that the engine's syntax
// cannot hold (the old dump syntax, servers before 3.23.44) as left out
// (tk_loss::foreign_key), with the key's, the table's and the referenced
// table's destination names.
void sql_report_fk_left_out(const std::string& name, const std::string& child, const std::string& parent);
// The referential actions a key `name` is created with on today's servers
// (" ON DELETE CASCADE" ...), one that cannot be written reported
// (tk_loss::foreign_key); nothing for the older syntaxes, which report each
// action the source declares as left out. The server, the dump and the
// plan all write them through it.
std::string sql_fk_actions(const udb_relationship& rel, const std::string& name);

// Adds `rel` to `out` unless an equal key is present, naming it with
// gen_relship_name. Returns whether it was added.
bool sql_add_found_relationship(udb_relationships& out, udb_relationship rel);

// The foreign keys of `table` as the server's "SHOW TABLE STATUS" comment
// lists them (servers 3.23.44 to 4.x), added to `out`.
void sql_read_comment_foreign_keys(sql_database& database, const std::string& table,
                                   udb_relationships& out);

// The foreign keys of `table` as the server keeps them (information_schema
// from 5.0 on, the table comment before, none before 3.23.44), added to
// `out` by the two readers below.
void sql_read_foreign_keys(sql_database& database, const std::string& table, udb_relationships& out);

// Rows of `child` whose key (`child_columns`, no NULL among them) matches
// no row of `parent` (`parent_columns`), all destination names: rows a
// foreign key between them refuses. Nothing when they cannot be counted (a
// refused query, traced); a lost connection raises.
std::optional<std::int64_t> sql_count_unmatched(sql_database& database, const std::string& child,
                                                const std::vector<std::string>& child_columns,
                                                const std::string& parent,
                                                const std::vector<std::string>& parent_columns);

// The foreign keys of `table` from information_schema (servers from 5.0 on,
// whose comment no longer lists them), added to `out` as the comment path
// would: same tables, columns in key order, the ON DELETE / ON UPDATE
// actions other than the default as trailing clause, same generated names.
void sql_read_schema_foreign_keys(sql_database& database, const std::string& table,
                                  udb_relationships& out);
