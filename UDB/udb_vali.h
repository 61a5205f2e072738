// Identifier validators (which names a MySQL server accepts, and safe
// replacements for the others) and the source-to-destination names maps.
//
// Names are UTF-8; lengths count characters (code points) and names are
// compared with Unicode simple case folding, independent of the locale.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class udb_schema;
class udb_indexes;

// Longest identifier the validators of this system accept, in characters.
inline constexpr std::uint32_t udb_max_name_length = 64;

// Characters the new rules refuse, in order: the first
// udb_column_invalid_count apply to column and index names, all of them to
// table and database names.
inline constexpr std::string_view udb_invalid_chars = "`\"'^*#\\;+|:<>?./";
inline constexpr std::size_t udb_column_invalid_count = 8;

// Reserved words of old servers (before 3.23.6), compared case folded.
inline constexpr std::array<std::string_view, 167> udb_reserved_words = {
    "add", "all", "alter", "and", "as", "asc",
    "between", "bigint", "binary", "blob", "both", "by",
    "cascade", "case", "char", "character", "change", "column",
    "columns", "constraint", "create", "cross", "current_date", "current_time",
    "current_timestamp", "database", "databases", "day_hour", "day_minute", "day_second",
    "dec", "decimal", "default", "delayed", "delete", "desc",
    "describe", "distinct", "distinctrow", "double", "drop", "else",
    "escaped", "enclosed", "explain", "exists", "fields", "float",
    "float4", "float8", "foreign", "from", "for", "grant",
    "group", "having", "high_priority", "hour_minute", "hour_second", "ignore",
    "in", "index", "infile", "inner", "insert", "insert_id",
    "int", "int1", "int2", "int3", "int4", "int8",
    "integer", "interval", "into", "if", "is", "join",
    "key", "keys", "kill", "last_insert_id", "leading", "left",
    "like", "lines", "limit", "load", "lock", "long",
    "longblob", "longtext", "low_priority", "match", "mediumblob", "mediumtext",
    "mediumint", "middleint", "minute_second", "natural", "numeric", "not",
    "null", "on", "optimize", "option", "optionally", "or",
    "order", "outer", "outfile", "partial", "precision", "primary",
    "procedure", "privileges", "read", "real", "regexp", "rename",
    "replace", "restrict", "returns", "revoke", "rlike", "select",
    "set", "show", "smallint", "soname", "sql_big_tables", "sql_big_selects",
    "sql_low_priority_updates", "sql_log_off", "sql_log_update", "sql_select_limit", "sql_small_result", "sql_big_result",
    "sql_warnings", "straight_join", "starting", "table", "tables", "terminated",
    "then", "tinyblob", "tinytext", "tinyint", "trailing", "to",
    "usage", "use", "using", "unique", "unlock", "unsigned",
    "update", "values", "varchar", "varying", "varbinary", "with",
    "write", "when", "where", "year_month", "zerofill",
};

// Base of all validators. A name is acceptable when it is not too long, not
// a taken name and has no invalid character; a generated name must also
// not repeat a name in use.
class udb_validator {
public:
    udb_validator(std::uint32_t max_length, std::string_view invalid_chars);
    udb_validator(const udb_validator&) = default;
    udb_validator& operator=(const udb_validator&) = default;

    // Whether the server would accept the name as it is. Never throws for a
    // refused name.
    virtual bool is_acceptable(const std::string& name) const;
    // Whether the name equals (case folded) a name in use.
    virtual bool is_duplicated(const std::string& name) const;
    // A name derived from `name` that is acceptable and not in use: the name
    // itself repaired, else followed by 00000 ... 99999. All 100000 refused:
    // tk_mail_assertion.
    virtual std::string get_safe_name(const std::string& name) const;
    virtual ~udb_validator();

    // Names that are never acceptable (case folded), e.g. destination table
    // names given so far.
    void add_taken_name(std::string name) { m_taken.push_back(std::move(name)); }
    // Names a generated name must not repeat (case folded).
    void add_name_in_use(std::string name) { m_in_use.push_back(std::move(name)); }

    std::uint32_t max_length() const noexcept { return m_max_length; }
    const std::string& invalid_chars() const noexcept { return m_invalid; }
    const std::vector<std::string>& taken_names() const noexcept { return m_taken; }
    const std::vector<std::string>& names_in_use() const noexcept { return m_in_use; }

protected:
    std::uint32_t m_max_length;
    std::string m_invalid;
    std::vector<std::string> m_taken;
    std::vector<std::string> m_in_use;
};

// New rules (servers 3.23.6 and later): 1 to 64 characters, no leading or
// trailing blank, none of the invalid characters, no character beyond the
// Basic Multilingual Plane (MySQL refuses 4-byte UTF-8 such as emoji in
// identifiers). Database names.
class sql_new_validator : public udb_validator {
public:
    sql_new_validator();
    bool is_acceptable(const std::string& name) const override;
    // Trims leading and trailing blanks, replaces every character beyond the
    // Basic Multilingual Plane by "_", then the base repair.
    std::string get_safe_name(const std::string& name) const override;

protected:
    explicit sql_new_validator(std::string_view invalid_chars);
};

// New rules for table names: the tables to convert and then the
// destination's tables are the names in use.
class sql_new_tn_validator : public sql_new_validator {
public:
    sql_new_tn_validator(const std::vector<std::string>& tables_to_convert,
                         const std::vector<std::string>& destination_tables);
};

// New rules for column names (first 8 invalid characters only); the
// schema's column names are the names in use.
class sql_new_fn_validator : public sql_new_validator {
public:
    explicit sql_new_fn_validator(const udb_schema& schema);
};

// New rules for index names (first 8 invalid characters only); the index
// names are the names in use.
class sql_new_in_validator : public sql_new_validator {
public:
    explicit sql_new_in_validator(const udb_indexes& indexes);
    // The same rules for other key names (foreign keys): `names` in use.
    explicit sql_new_in_validator(const std::vector<std::string>& names);
};

// Old rules (servers before 3.23.6): reserved words are taken; only letters,
// digits, "_" and "$"; not digits only. Letters are ASCII letters and the
// letters of the Western (Latin-1 / Windows-1252) repertoire.
class sql_old_validator : public udb_validator {
public:
    sql_old_validator();
    bool is_acceptable(const std::string& name) const override;
    // Replaces every other character by "_", a leading digit of an all-digit
    // name by "_", then the base repair.
    std::string get_safe_name(const std::string& name) const override;
};

// Old rules for database names: also not empty, no leading digit.
class sql_old_dn_validator : public sql_old_validator {
public:
    sql_old_dn_validator();
    bool is_acceptable(const std::string& name) const override;
};

// Old rules for table names (names in use as sql_new_tn_validator).
class sql_old_tn_validator : public sql_old_validator {
public:
    sql_old_tn_validator(const std::vector<std::string>& tables_to_convert,
                         const std::vector<std::string>& destination_tables);
};

// Old rules for column names (names in use: the schema's columns).
class sql_old_fn_validator : public sql_old_validator {
public:
    explicit sql_old_fn_validator(const udb_schema& schema);
};

// Old rules for index names (names in use: the index names).
class sql_old_in_validator : public sql_old_validator {
public:
    explicit sql_old_in_validator(const udb_indexes& indexes);
    explicit sql_old_in_validator(const std::vector<std::string>& names);
};

// Source name -> destination name, keyed by source name (byte order).
class t_names_map {
public:
    using container = std::map<std::string, std::string>;

    // Adds the pair unless the source name is present (the first one stays).
    void add(const std::string& source, const std::string& destination);
    // The destination name of the key equal to `name`: an exact key first,
    // else (unless case_sensitive) the first key in key order that equals it
    // case folded; `name` itself when none matches.
    std::string get_mapped_name(const std::string& name, bool case_sensitive) const;
    // The first source name (in key order) mapped to `destination`, if any.
    std::optional<std::string> source_of(const std::string& destination) const;

    std::size_t size() const noexcept { return m_map.size(); }
    bool empty() const noexcept { return m_map.empty(); }
    container::const_iterator begin() const noexcept { return m_map.begin(); }
    container::const_iterator end() const noexcept { return m_map.end(); }

private:
    container m_map;
};

// The table renames and, per table, the column renames of one database.
class udb_names_map {
public:
    // The mapped table name, or the name itself.
    std::string get_tn_mapped_name(const std::string& table, bool case_sensitive) const;
    // The mapped column name from the column map stored under exactly
    // `table`; the column name itself when the table or column is absent.
    std::string get_fn_mapped_name(const std::string& table, const std::string& column,
                                   bool case_sensitive) const;
    // Stores a copy of the column map under the table name (replacing any
    // earlier map of that table).
    void add_fn_map(const std::string& table, const t_names_map& columns);
    // The column map stored under exactly `table`, or null.
    const t_names_map* fn_map(const std::string& table) const;

    t_names_map& table_map() noexcept { return m_tables; }
    const t_names_map& table_map() const noexcept { return m_tables; }

private:
    t_names_map m_tables;
    std::map<std::string, t_names_map> m_columns;
};
