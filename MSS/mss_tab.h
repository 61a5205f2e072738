// Source tables: odb_table reads a table's rows (on a connection of its own)
// and counts them; mss_table adds each column's default, identity flag and
// decimal size (sp_columns) and the table's keys and indexes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MSS/odb_recs.h"
#include "UDB/udb_rel.h"

// Splits "[owner].[table]" at its first "].[" (or "[table]": empty owner).
// Not bracketed or too short: tk_mail_assertion.
std::pair<std::string, std::string> mss_split_tab_name(const std::string& qualified);

// The source type as the user knows it, from sp_columns' TYPE_NAME,
// PRECISION and SCALE: "nvarchar(40)", "varbinary(max)", "decimal(10,2)",
// "int identity"; other types by their name.
std::string mss_type_text(const std::string& type_name, const std::string& precision,
                          const std::string& scale);

// The name a source lists for the table `table` of `owner`.
using mss_name_lookup = std::function<std::string(const std::string& owner, const std::string& table)>;

// What a column default holds, read from the text SQL Server stores for it:
// ((0)), ('abc'), (N'x'), (NULL), (getdate()).
struct mss_default {
    enum class kind_t {
        none,        // NULL: the column has no default
        literal,     // a number, binary constant or string literal
        expression,  // anything else (a function call, arithmetic ...)
    };
    kind_t kind = kind_t::none;
    // A literal's value: a string without its quotes, N prefix and doubled
    // quotes; a number or 0x constant as written. For an expression, the
    // text without its enclosing parentheses.
    std::string value;
};

// Reads the stored text: balanced parentheses around the whole text are
// removed, then the rest must be one literal to count as one.
mss_default mss_read_default(const std::string& stored);

// The type name sp_columns reports without " identity", in lower case
// ("int identity" -> "int", "NVARCHAR" -> "nvarchar").
std::string mss_base_type_name(const std::string& type_name);

// The WHERE condition of the rows whose key (columns quoted, `literals`
// their values as T-SQL literals, as many) comes after the values: for
// (a, b), "(a > x) OR (a = x AND b > y)". Empty for no column.
std::string mss_key_after_condition(const std::vector<std::string>& quoted_columns,
                                    const std::vector<std::string>& literals);

// Whether the server of that @@VERSION text has the catalog views
// (sys.columns ...): SQL Server 2005 and later.
bool mss_has_catalog_views(const std::string& version_text);

class odb_table : public odb_recordset {
public:
    // Opens the table's rows and counts them. `relationships` is the owning
    // database's list, which mss_table extends; it must outlive the table.
    odb_table(const std::string& qualified_name, odb_session_ptr session, std::int32_t mode,
              udb_relationships& relationships);

    // True once the rows counted at opening are passed (or the server has no
    // more); later rows are never read.
    bool is_eof() override;
    // "SELECT COUNT(*) FROM " + the table, read as a number.
    std::int32_t get_records_cnt();
    // The rows again, in the key's order after the key values (see
    // udb_recordset). Keys of the integer types and of char, varchar, nchar
    // and nvarchar (not max) are read so; a value is written as a literal
    // of its column's type (digits; a string quoted, quotes doubled).
    bool read_in_key_order(const std::vector<std::string>& key, const std::vector<ole_variant>& after) override;
    // Appends the primary key, the foreign keys that refer to this table (to
    // the database's list, their tables by the names the database lists)
    // and the indexes.
    void init_indexes(const std::string& table, const std::string& owner);
    // The table as a SQL identifier: [owner].[table] with ']' doubled.
    std::string sql_name() const;

protected:
    // The listed name of a table of the database (the table name itself
    // when no lookup is set).
    std::string listed(const std::string& owner, const std::string& table) const;

    mss_name_lookup m_lookup;

    odb_session_ptr m_session;
    udb_relationships& m_relationships;

private:
    void internal_initialize(std::int32_t mode);
};

class mss_table : public odb_table {
public:
    mss_table(const std::string& qualified_name, odb_session_ptr session, std::int32_t mode,
              udb_relationships& relationships, mss_name_lookup lookup = {});

    // Owner and table of the name (first "].[" splits).
    std::pair<std::string, std::string> split_tab_name() const;
    // Defaults, identity flags and seeds, and decimal sizes from sp_columns.
    // A default the destination cannot be given (an expression, a value
    // that does not fit its column) is reported (tk_loss::default_value).
    void init_schema();
    // The default of a column of the given kind from SQL Server's stored
    // text, e.g. ((0)) or ('abc'); VT_EMPTY when it is NULL, an expression
    // (getdate(), newid() ...) or a literal that is no value of the kind.
    static ole_variant get_def_value(ole_vartype vartype, const std::string& text);

private:
    void read_columns(const std::string& sql, const std::string& table, const std::string& owner);
    void report_lost_default(t_ftd& field, const std::string& stored, const std::string& table);
    std::int64_t read_identity_seed();
    // Each text column's collation from the catalogue (the catalog views
    // from SQL Server 2005 on, syscolumns before).
    void read_collations(bool views);
    // The computed columns' expressions (t_ftd::computed) and the table's
    // CHECK constraints (udb_schema::checks), from the catalog views
    // (`views`, SQL Server 2005 on) or the system tables.
    void read_computed(bool views);
    void read_checks(bool views);
};
