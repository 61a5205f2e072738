// Column and index definitions of one CREATE TABLE: the column builder
// renames columns MySQL would refuse and yields one chunk per column; the
// index builder renames indexes and yields one chunk per index MySQL can take.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SQL/sql_modern.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"

// Longest key MySQL takes, in columns; indexes considered and key size by
// syntax (3.23.6 and later / before).
inline constexpr std::size_t sql_max_index_columns = 16;
inline constexpr int sql_max_indexes_new = 31;
inline constexpr int sql_max_indexes_old = 15;
inline constexpr std::uint32_t sql_max_key_size_new = 500;
inline constexpr std::uint32_t sql_max_key_size_old = 256;

// Bytes a column counts toward the key limit: the storage size of a
// fixed-size type (INT 4, BIGINT 8, DATETIME 8, DECIMAL by its digits ...),
// the declared length of a character column.
std::uint32_t sql_key_bytes(const t_ftd& field);

// The table option that makes the auto-increment column number from the
// source's identity seed: " AUTO_INCREMENT=<seed>" for a seed above 1 (rows
// with larger values move the next number on, as the source's identity
// does); empty otherwise.
std::string sql_auto_increment_option(std::int64_t seed);

// The CHECK clauses of a CREATE TABLE for today's servers: one
// "CONSTRAINT `name` CHECK (condition)" for each CHECK constraint of the
// source schema that the destination enforces (a server from MariaDB 10.2 or
// MySQL 8.0.16 on, and the modern dump) and the expression translator takes;
// each other one is reported (tk_loss::other) with its reason. `columns`
// gives the destination names of renamed columns. A translated one that
// reads the clock (getdate() ...), which no MySQL CHECK may, goes to
// `triggers` instead: the destination creates its triggers after the
// table's rows. Nothing for the older syntaxes, which keep their tables as
// they were.
// A CHECK constraint that a BEFORE INSERT and a BEFORE UPDATE trigger
// enforce.
struct sql_check_trigger {
    std::string table;       // the destination table
    std::string constraint;  // the source's constraint name
    std::string definition;  // the source's text of it (for reports)
    std::string condition;   // the MySQL condition, columns read as NEW.`name`
};

std::vector<std::string> sql_check_chunks(const std::string& table, const udb_schema& source,
                                          const t_names_map& columns, std::vector<sql_check_trigger>& triggers);

// One trigger as created: its name and its CREATE TRIGGER statement (one
// statement whose body holds a ';': a dump sets another DELIMITER for it).
struct sql_trigger_statement {
    std::string name;
    std::string sql;
};

// The BEFORE INSERT and BEFORE UPDATE triggers of the constraint: each
// refuses a row whose condition is false (not one whose condition is
// unknown, as a CHECK) with SQLSTATE '45000' and a message naming the
// constraint and the table. Named "<constraint>_insert" / "_update", cut to
// 64 characters and numbered when `taken` (the trigger names of the
// database so far, compared without case) holds the name; the names are
// added to `taken`.
std::vector<sql_trigger_statement> sql_check_trigger_statements(const sql_check_trigger& check,
                                                                std::vector<std::string>& taken);

// Reports a trigger the server refused: its constraint is not enforced.
void sql_report_refused_trigger(const sql_check_trigger& check, const std::string& trigger,
                                const std::string& reason);

class sql_schema_initializer {
public:
    // Renames the source columns the column-name validator refuses (by the
    // engine's version), reporting each rename, and keeps copies of the
    // descriptors with the final names. `auto_column` receives the final
    // name of the table's auto-increment column in get_init_chunks; it must
    // outlive this object.
    sql_schema_initializer(std::string table, const udb_schema& source_schema,
                           const udb_indexes& source_indexes, std::string& auto_column,
                           int mode = 0);
    ~sql_schema_initializer();

    // Appends one column chunk per column in column order ("`id` INT NOT NULL
    // AUTO_INCREMENT"); returns the number of columns. A second integer
    // auto-increment column: tk_mail_assertion. A source default that no
    // DEFAULT clause carries is reported (tk_loss::default_value).
    int get_init_chunks(std::vector<std::string>& chunks);

    // The identity seed of the auto-increment column recorded by
    // get_init_chunks (1 when there is none).
    std::int64_t auto_seed() const noexcept { return m_auto_seed; }

    // Whether the kind can be AUTO_INCREMENT (the integer kinds).
    static bool can_have_auto_num(const t_ftd& field);
    // Whether a DEFAULT clause may be written: not for auto-increment
    // columns, binary columns and the TEXT types.
    static bool can_have_def_value(const t_ftd& field);

    // The descriptors with their final names (column order).
    const udb_schema& schema() const noexcept { return m_schema; }
    // Source column name -> final name, for the renamed columns only.
    const t_names_map& names_map() const noexcept { return m_names_map; }
    const std::string& table() const noexcept { return m_table; }

private:
    std::string m_table;
    udb_schema m_schema;
    const udb_schema& m_source_schema;
    const udb_indexes& m_source_indexes;
    std::unique_ptr<udb_validator> m_validator;
    t_names_map m_names_map;
    std::string& m_auto_column;
    std::int64_t m_auto_seed = 1;
    int m_mode;
};

class sql_indexes_initializer {
public:
    // Renames the indexes the index-name validator refuses, reporting each
    // rename, and maps their columns to the final column names. `schema`
    // (the column builder's) must outlive this object. `table` names the
    // table in what is reported.
    sql_indexes_initializer(const udb_schema& schema, const udb_indexes& source_indexes,
                            const std::string& auto_column, const t_names_map& column_map,
                            int mode = 0, std::string table = {});
    ~sql_indexes_initializer();

    // Appends one chunk per index MySQL can take ("PRIMARY KEY (`a`, `b`)",
    // "UNIQUE `ux` (`c`)", "INDEX `ix` (`d`)"), then an index for the
    // auto-increment column when no written index holds it. Returns the
    // number of chunks appended. Every index left out is reported with its
    // reason (tk_loss::index). A unique key over a column whose collation
    // on the target folds the accents the source's keeps apart is reported
    // (tk_loss::notice): such values could now collide.
    int get_init_chunks(std::vector<std::string>& chunks);

    // The indexes with final names and final column names.
    const udb_indexes& indexes() const noexcept { return m_indexes; }
    // Source name -> final name, for the renamed indexes only.
    const t_names_map& renames() const noexcept { return m_renames; }

private:
    void report_dropped(const udb_index& index, const std::string& reason) const;
    void report_accent_collisions(const udb_index& index, const sql_target& target) const;

    std::string m_table;
    t_names_map m_renames;
    udb_indexes m_indexes;
    std::string m_auto_column;
    const udb_schema& m_schema;
    const t_names_map& m_column_map;
    std::unique_ptr<udb_validator> m_validator;
    int m_mode;
};
