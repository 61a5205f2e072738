// Today's servers (MySQL 5.7 and later, MariaDB 10.3 and later): the target a
// statement is written for, the gates that depend on it, and the decisions a
// CREATE TABLE for such a server takes (column types, the row that must fit,
// key lengths). Pure functions: nothing here talks to a server, so a plan can
// ask what would be created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TK/tk_report.h"

struct t_ftd;
class udb_schema;
class udb_indexes;

// Where the statements go: the version word (major x 65,536 + minor x 256 +
// patch), whether the server is MariaDB (whose version line runs on from
// 10.0), and the utf8mb4 collations it offers (sql_coll_* bits; 0: those its
// version has). A dump is written for the target --dump_target= names (by
// default MySQL 5.7.8, the syntax every server of the gates reads).
struct sql_target {
    std::uint32_t version = 0;
    bool mariadb = false;
    std::uint32_t collations = 0;
};

// The utf8mb4 collations a text column's rules are chosen from, one bit each.
inline constexpr std::uint32_t sql_coll_bin = 1u << 0;              // utf8mb4_bin (every server)
inline constexpr std::uint32_t sql_coll_unicode_ci = 1u << 1;       // utf8mb4_unicode_ci (every server)
inline constexpr std::uint32_t sql_coll_0900_ai_ci = 1u << 2;       // MySQL 8.0
inline constexpr std::uint32_t sql_coll_0900_as_ci = 1u << 3;
inline constexpr std::uint32_t sql_coll_0900_as_cs = 1u << 4;
inline constexpr std::uint32_t sql_coll_uca1400_ai_ci = 1u << 5;    // MariaDB 10.10
inline constexpr std::uint32_t sql_coll_uca1400_as_ci = 1u << 6;
inline constexpr std::uint32_t sql_coll_uca1400_as_cs = 1u << 7;
inline constexpr std::uint32_t sql_coll_uca1400_ai_cs = 1u << 8;

// The sql_coll_* bit of a collation name (case-insensitive); 0 for others.
std::uint32_t sql_collation_bit(std::string_view name) noexcept;
// The collations of the target: its own set when given, else those its
// version has.
std::uint32_t sql_collations_of(const sql_target& t) noexcept;

// One target a dump can be written for (--dump_target=).
struct sql_dump_target {
    const char* name;         // "mysql-8.0"
    sql_target target;
    const char* servers;      // "MySQL 8.0.16 or later"
};
// The dump targets, the default first ("any": every server of the gates).
const std::vector<sql_dump_target>& sql_dump_targets();
// The target of the name (exact, lower case); nullptr for an unknown name.
// "" is the default.
const sql_dump_target* sql_dump_target_named(std::string_view name) noexcept;

inline constexpr std::uint32_t sql_ver_modern_mysql = 0x050708;    // MySQL 5.7.8
inline constexpr std::uint32_t sql_ver_modern_mariadb = 0x0A0300;  // MariaDB 10.3.0
inline constexpr std::uint32_t sql_modern_key_bytes = 3072;        // InnoDB, DYNAMIC rows
inline constexpr std::uint32_t sql_modern_row_bytes = 65535;       // a row's columns together
inline constexpr int sql_modern_max_indexes = 64;

// The target a server's version text describes ("10.11.19-MariaDB-0+deb12u1",
// "8.0.36", "5.5.5-10.3.39-MariaDB"); version 0 when the text has no version.
sql_target sql_target_of(std::string_view version_text);

// At or above the gates: MySQL 5.7.8, MariaDB 10.3.
bool sql_is_modern(const sql_target& t) noexcept;
// MySQL 8.0 or later (not MariaDB).
bool sql_is_mysql8(const sql_target& t) noexcept;
// The server enforces CHECK constraints: MariaDB 10.2.1, MySQL 8.0.16.
bool sql_enforces_checks(const sql_target& t) noexcept;
// Columns a key may have: 32 on MariaDB, 16 on MySQL.
std::size_t sql_max_key_parts(const sql_target& t) noexcept;
// The largest DECIMAL scale: 38 on MariaDB, 30 on MySQL.
int sql_max_decimal_scale(const sql_target& t) noexcept;

// The session's sql_mode for a conversion, from the server's: strict
// (STRICT_TRANS_TABLES added when neither strict mode is on) and
// NO_AUTO_VALUE_ON_ZERO added; ANSI_QUOTES, NO_BACKSLASH_ESCAPES and the
// combinations holding them (ANSI, DB2, MAXDB, MSSQL, ORACLE, POSTGRESQL)
// removed, since they change how the statements are read. Every other mode
// stays.
std::string sql_session_mode(std::string_view server_mode);
// The sql_mode a dump sets for its load (the loading server's own modes
// are unknown when it is written).
inline constexpr const char* sql_dump_mode = "STRICT_TRANS_TABLES,NO_AUTO_VALUE_ON_ZERO,NO_ENGINE_SUBSTITUTION";

// One column's type on a modern target.
struct sql_type_choice {
    std::string type;             // "DATETIME(3)", "VARCHAR(50)", "LONGBLOB" ...
    bool text = false;            // a character type (it takes a collation)
    bool long_type = false;       // TEXT or BLOB: keys take a prefix of it, no DEFAULT
    bool binary = false;          // a byte type
    int fraction = -1;            // fraction digits of a DATETIME or TIME column
    std::uint32_t chars = 0;      // declared length of a CHAR/VARCHAR/BINARY/VARBINARY
    std::uint32_t key_bytes = 0;  // bytes the whole column counts in a key
    std::uint32_t row_bytes = 0;  // bytes it counts toward the row limit
    // What the column lost or how it is kept, for the console (empty when
    // the type is the source's own).
    std::string note;
    tk_loss note_kind = tk_loss::notice;
};

// The type of one column on a modern target, by the source's type name where
// it is known (src_type), else by the column's kind as the older syntaxes do.
sql_type_choice sql_modern_type(const t_ftd& field, const sql_target& t);

// The types of a table's columns (column order) such that the row fits
// 65,535 bytes (utf8mb4 counting 4 bytes a character): while it does not, the
// widest VARCHAR/VARBINARY column, columns outside every key first, becomes
// a TEXT/BLOB type, and its note says so (tk_loss::column).
std::vector<sql_type_choice> sql_modern_types(const udb_schema& schema, const udb_indexes& indexes,
                                              const sql_target& t);

// A key column on a modern target: the column's text in the key ("`a`" or
// "`a`(191)") is built by the caller from `prefix` (0: the whole column).
struct sql_key_part {
    std::string column;
    std::uint32_t prefix = 0;  // characters (text) or bytes (binary)
};

// A key on a modern target: its parts, whether it stays unique, and why it
// changed or cannot be created (empty when it is created as it is).
struct sql_key_choice {
    bool created = true;
    bool unique = false;
    std::vector<sql_key_part> parts;
    std::string note;  // "not created: ..." or what changed
};

// The key of the named columns: TEXT/BLOB columns and keys longer than 3,072
// bytes take prefixes; a unique key that needs a prefix would refuse rows the
// source holds as distinct, so it is created as a plain index (noted); more
// columns than the target takes: not created.
sql_key_choice sql_modern_key(const std::vector<std::string>& columns, bool unique,
                              const udb_schema& schema, const std::vector<sql_type_choice>& types,
                              const sql_target& t);

// The DEFAULT clause text of a source default expression (as stored,
// "(getdate())") for a column of the chosen type: getdate(),
// current_timestamp and sysdatetime() on a DATETIME column are
// CURRENT_TIMESTAMP with the column's fraction; "" for anything else.
std::string sql_default_expression(std::string_view stored, const sql_type_choice& type);

// The value literal of a date/time text for a column of `fraction` digits:
// the fraction cut to those digits (digits beyond them were reported with the
// column), a year written with four digits. Texts that are no date/time stay
// as they are.
std::string sql_fit_time_text(std::string_view text, int fraction);

// The referential actions of a foreign key (udb_fk_action numbers, -1
// unknown): " ON DELETE CASCADE", " ON UPDATE SET NULL" ...; NO ACTION is
// InnoDB's own behaviour and is not written. SET DEFAULT, which InnoDB
// refuses, is left out and noted.
struct sql_fk_action_choice {
    std::string clause;
    std::string note;
};
sql_fk_action_choice sql_fk_action_clause(int on_delete, int on_update);

// How a collation compares text: whether upper and lower case differ and
// whether accented letters differ from plain ones.
struct sql_text_rules {
    bool case_sensitive = false;
    bool accent_sensitive = false;
    bool operator==(const sql_text_rules&) const = default;
};
// The rules of a SQL Server collation name ("SQL_Latin1_General_CP1_CI_AS",
// "Latin1_General_100_CS_AI_SC", "Latin1_General_BIN2": binary compares
// both); nothing for "".
std::optional<sql_text_rules> sql_source_text_rules(std::string_view collation);
// The rules of a MySQL/MariaDB collation name ("utf8mb4_bin",
// "utf8mb4_0900_as_ci", "utf8mb4_unicode_ci": a _ci collation without _as
// ignores accents, a _cs one without _ai keeps them); nothing for "".
std::optional<sql_text_rules> sql_dest_text_rules(std::string_view collation);
// "case-insensitive, accent-sensitive".
std::string sql_text_rules_text(const sql_text_rules& rules);

// The COLLATE of a text column on a modern target for the source's
// collation, and how far it keeps the source's rules.
struct sql_collation_choice {
    std::string name;  // "" keeps the table's default (no collation known)
    // The source's case rule is always kept; its accent sensitivity is lost
    // when the target has no accent-sensitive collation of that case rule:
    // values differing only by accents compare equal (and collide in a
    // unique key).
    bool accents_folded = false;
};
// Binary: utf8mb4_bin. Otherwise the first collation of the target with
// the source's case and accent sensitivity: MariaDB 10.10+
// utf8mb4_uca1400_{ai,as}_{ci,cs}, MySQL 8 utf8mb4_0900_{ai_ci,as_ci,as_cs},
// then utf8mb4_unicode_ci (case- and accent-insensitive) and utf8mb4_bin
// (case- and accent-sensitive). Case-sensitive without an accent-insensitive
// case-sensitive collation: the accent-sensitive one (nothing collides).
// Case-insensitive and accent-sensitive without such a collation (MySQL
// 5.7, MariaDB before 10.10): the case-insensitive one, accents folded.
sql_collation_choice sql_modern_collation_choice(std::string_view source_collation, const sql_target& t);
std::string sql_modern_collation(std::string_view source_collation, const sql_target& t);
