// Today's servers (MySQL 5.7 and later, MariaDB 10.3 and later): the target a
// statement is written for, the gates that depend on it, and the decisions a
// CREATE TABLE for such a server takes (column types, the row that must fit,
// key lengths). Pure functions: nothing here talks to a server, so a plan can
// ask what would be created.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TK/tk_report.h"

struct t_ftd;
class udb_schema;
class udb_indexes;

// Where the statements go: the version word (major x 65,536 + minor x 256 +
// patch) and whether the server is MariaDB (whose version line runs on from
// 10.0). A dump is MySQL 5.7.8, the syntax both servers read.
struct sql_target {
    std::uint32_t version = 0;
    bool mariadb = false;
};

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

// The COLLATE of a text column on a modern target for the source's collation
// name ("SQL_Latin1_General_CP1_CI_AS", "Latin1_General_CS_AS",
// "Latin1_General_BIN2" ...); "" keeps the table's default (no collation
// known). Binary or case-sensitive: utf8mb4_bin. Case-insensitive: the
// server's collation of the same accent sensitivity (MySQL 8:
// utf8mb4_0900_as_ci / _ai_ci; MariaDB 10.10+: utf8mb4_uca1400_as_ci /
// _ai_ci). Accent-sensitive where the server has no such case-insensitive
// collation (MySQL 5.7, MariaDB before 10.10, the dump): utf8mb4_bin, so no
// two values the source holds apart collide in a key; every column of that
// collation gets it, keyed or not, so a foreign key's columns still match
// the key they refer to. Accent-insensitive there: utf8mb4_unicode_ci.
std::string sql_modern_collation(std::string_view source_collation, const sql_target& t);
