// SQL Server queries as MySQL text: the SELECT translator behind views,
// procedures and functions.
//
// It reads the query as the source stores it (CREATE VIEW ... AS SELECT ...)
// and writes the MySQL query over the converted tables: names become the
// destination's backquoted names (renames honoured), every column is written
// qualified, `*` is spelt out, T-SQL functions become their MySQL forms, and
// whatever has no MySQL form of the same result is refused with the reason.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "SQL/sql_modern.h"

class udb_schema;
class t_names_map;

// What a value is, as far as the translation needs to know.
enum class sql_value_kind { integer, exact, money, floating, text, date, other, boolean, null_value };

// The kind of a column of the source's type name ("int", "money", "nvarchar").
sql_value_kind sql_kind_of_type(std::string_view src_type);

struct sql_rel_column {
    std::string name;  // as the source names it
    std::string dest;  // the destination's name
    sql_value_kind kind = sql_value_kind::other;
};

// A table or view a query may name.
struct sql_relation {
    std::string schema;  // source schema ("dbo")
    std::string name;    // source name
    std::string dest;    // the destination's name
    bool view = false;
    std::vector<sql_rel_column> columns;
};

// The table's relation from its converted model: `columns` are the column
// renames (source -> destination) of the table.
sql_relation sql_relation_of(const std::string& schema, const std::string& name, const std::string& dest,
                             const udb_schema& fields, const t_names_map& columns);

// The tables and views of the source database that queries may name.
class sql_object_catalog {
public:
    explicit sql_object_catalog(std::string database = {}) : m_database(std::move(database)) {}
    void add(sql_relation r);
    // The relation of that name (case folded): the schema may be empty (any
    // schema, "dbo" first); a database part other than the catalog's own
    // finds nothing.
    const sql_relation* find(const std::string& database, const std::string& schema, const std::string& name) const;
    const std::string& database() const { return m_database; }
    // The MySQL collation of the source database's text ("" unknown): the
    // text parameters and variables of routines take it, so that they
    // compare with the converted columns.
    void set_text_collation(std::string c) { m_text_collation = std::move(c); }
    const std::string& text_collation() const { return m_text_collation; }

private:
    std::string m_database;
    std::string m_text_collation;
    std::vector<sql_relation> m_relations;
};

// A variable of a routine (@name) as the translated text names it.
struct sql_variable {
    std::string dest;
    sql_value_kind kind = sql_value_kind::other;
};
using sql_variables = std::map<std::string, sql_variable>;  // key: lower-case name with its '@'

struct sql_query_result {
    bool translated = false;
    std::string text;    // the MySQL query
    std::string reason;  // why it is not translated
    std::vector<sql_rel_column> columns;  // the result's columns (dest: the MySQL name)
    std::vector<std::string> uses;        // lower-case "schema.name" of each relation it reads
};

// Translates one query (SELECT ... [UNION ...] [ORDER BY ...]) starting at
// `tsql`'s first token; `limit` > 0 adds a row limit (SET ROWCOUNT n).
sql_query_result sql_translate_query(std::string_view tsql, const sql_object_catalog& catalog,
                                     const sql_target& t, const sql_variables& vars = {}, long limit = 0);

struct sql_scalar_result {
    bool translated = false;
    std::string text;
    std::string reason;
    sql_value_kind kind = sql_value_kind::other;
};

// Translates one expression or condition (an IF's, a SET's, a RETURN's)
// over no table: variables, literals, functions, subqueries.
sql_scalar_result sql_translate_scalar(std::string_view tsql, const sql_object_catalog& catalog,
                                       const sql_target& t, const sql_variables& vars);

// A view definition as the source keeps it ("CREATE VIEW [dbo].[v] AS
// SELECT ..."): the result's text is the whole CREATE VIEW statement with the
// destination name `dest`, and its columns the view's.
sql_query_result sql_translate_view(std::string_view definition, const std::string& dest,
                                    const sql_object_catalog& catalog, const sql_target& t);

// One view of the source for sql_translate_views.
struct sql_view_source {
    std::string schema, name, dest, definition;
};
struct sql_view_outcome {
    const sql_view_source* source = nullptr;
    sql_query_result result;
};
// Translates the views so that each comes after every view it reads (a view
// that reads a view left out is left out too, with that reason); every
// translated view is added to `catalog`. The outcomes come in creation order,
// the views left out after them.
std::vector<sql_view_outcome> sql_translate_views(const std::vector<sql_view_source>& views,
                                                  sql_object_catalog& catalog, const sql_target& t);
