// Catalogue procedures with the result shapes SQL Server documents:
// sp_databases, sp_tables, sp_columns, sp_pkeys, sp_fkeys, sp_statistics.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "tds_lexer.h"
#include "tds_session.h"
#include "tds_text.h"

namespace tds {
namespace {

// Column shapes.
wire_column sysname_col(const char* n, bool nullable = true)
{
    // The sysname shape, nvarchar(128), used for every name column of the procedures below.
    type_desc t;
    t.t = sql_type::nvarchar;
    t.length = 128;
    wire_column c;
    c.type = t;
    c.name = n;
    c.nullable = nullable;
    return c;
}

wire_column simple_col(const char* n, sql_type st, int length = 0, bool nullable = true)
{
    wire_column c;
    c.type.t = st;
    c.type.length = length;
    c.name = n;
    c.nullable = nullable;
    return c;
}

// For nvarchar columns, as UTF-16LE; text_cell below serves varchar columns, as code page 1252.
// Each cell must use the encoding of its column in cols.
cell ntext_cell(const std::string& utf8)
{
    cell c;
    c.null = false;
    c.s = utf8_to_utf16le(utf8);
    return c;
}

cell text_cell(const std::string& utf8)
{
    cell c;
    c.null = false;
    c.s = utf8_to_cp1252(utf8);
    return c;
}

cell int_cell(int64_t v)
{
    cell c;
    c.null = false;
    c.i = v;
    return c;
}

// A missing value becomes cell{}, the form every procedure here uses for a NULL column.
cell opt_int(std::optional<int64_t> v) { return v ? int_cell(*v) : cell{}; }

// Procedure arguments by parameter name; positional ones take the declared order.
class arg_map {
public:
    // Positional arguments take params in declared order; named ones must be one of params
    // (case-insensitive) and do not advance the position. With sp_columns 'T', @column_name = 'c',
    // 'dbo', the value 'dbo' lands on table_owner. Too many positional arguments give 8144 and an
    // unknown name gives 8145. Arguments passed as DEFAULT are dropped, so they read as absent.
    arg_map(const std::string& proc, const std::vector<std::string>& params, const std::vector<proc_arg>& args)
    {
        size_t position = 0;
        for (const auto& a : args) {
            std::string key = a.name;
            if (key.empty()) {
                if (position >= params.size())
                    throw sql_error{8144, 2, 16, "Procedure or function " + proc + " has too many arguments specified.", proc};
                key = params[position++];
            } else {
                bool known = false;
                for (const auto& p : params) known |= ci_equal(p, key);
                if (!known) throw sql_error{8145, 2, 16, "@" + key + " is not a parameter for procedure " + proc + ".", proc};
            }
            if (!a.is_default) values_.emplace_back(upper(key), a.value);
        }
    }
    // The argument's value; nullopt when not given or NULL.
    std::optional<std::string> get(const char* p) const
    {
        for (const auto& [k, v] : values_)
            if (k == upper(p)) return v;
        return std::nullopt;
    }
    // The default also applies when the argument was passed as NULL.
    std::string get_or(const char* p, const std::string& dflt) const
    {
        auto v = get(p);
        return v ? *v : dflt;
    }

private:
    // Upper-cased parameter name and value, in the order the arguments came; DEFAULT arguments are
    // never added.
    std::vector<std::pair<std::string, std::optional<std::string>>> values_;
};

// Absent and NULL arguments both raise error 201.
void require(const arg_map& a, const char* p, const std::string& proc)
{
    if (!a.get(p))
        throw sql_error{201, 4, 16,
                        "Procedure or function '" + proc + "' expects parameter '@" + p + "', which was not supplied.", proc};
}

// An absent or empty qualifier passes; any other name must equal the current database's name,
// compared case-insensitively whatever the collation, or error 15250 is raised.
void check_qualifier(session& s, const arg_map& a, const char* p, const std::string& proc)
{
    auto q = a.get(p);
    if (q && !q->empty() && !ci_equal(*q, s.db->name))
        throw sql_error{15250, 1, 16,
                        "The database name component of the object qualifier must be the name of the current database.",
                        proc};
}

// Names compare under the current database's collation.
bool name_matches(const session& s, const std::optional<std::string>& pattern, const std::string& value,
                  bool use_pattern = true)
{
    if (!pattern) return true;
    return use_pattern ? like_match(*pattern, value, s.db->case_sensitive) : s.db->same_name(*pattern, value);
}

// Assumes each column fills half its maximum plus one byte (8 bytes when length is not positive),
// adds 9 bytes per row and 8060 bytes per page, then one more page. Two columns of 100-byte
// maximum and 1000 rows give 51 + 51 = 102, then 111 × 1000 / 8060 = 13, then 14 pages; an empty
// table gives 0.
int64_t estimate_pages(const table_def& t)
{
    const int64_t rows = t.row_count();
    if (rows == 0) return 0;
    int64_t width = 0;
    for (const auto& c : t.cols) width += c.type.length > 0 ? max_bytes(c.type) / 2 + 1 : 8;
    return std::max<int64_t>(1, rows * (width + 9) / 8060 + 1);
}

// Filters by name and owner, then orders by owner and then name, case-insensitively whatever the
// database collation; the stable sort keeps the catalogue order where both are equal.
std::vector<table_def*> tables_matching(session& s, const std::optional<std::string>& name,
                                        const std::optional<std::string>& owner, bool pattern)
{
    std::vector<table_def*> out;
    for (const auto& t : s.db->tables)
        if (name_matches(s, name, t->name, pattern) && name_matches(s, owner, t->owner, pattern)) out.push_back(t.get());
    std::stable_sort(out.begin(), out.end(), [](const table_def* a, const table_def* b) {
        const int o = ci_compare(a->owner, b->owner);
        return o ? o < 0 : ci_compare(a->name, b->name) < 0;
    });
    return out;
}

// ---- sp_databases ----------------------------------------------------------

void sp_databases(session& s, const std::vector<proc_arg>& args, bool more)
{
    // The procedure takes no parameters, so any positional argument raises 8144.
    arg_map a("sp_databases", {}, args);
    std::vector<wire_column> cols{sysname_col("DATABASE_NAME", false), simple_col("DATABASE_SIZE", sql_type::int_),
                                  simple_col("REMARKS", sql_type::varchar, 254)};
    std::vector<const database_def*> dbs;
    for (const auto& d : s.cat.databases) dbs.push_back(d.get());
    std::sort(dbs.begin(), dbs.end(), [](auto* x, auto* y) { return ci_compare(x->name, y->name) < 0; });
    std::vector<row> rows;
    for (const auto* d : dbs) {
        // DATABASE_SIZE is in KB: each table's estimate is counted twice on top of 160 base pages,
        // then pages × 8. One 14-page table gives (160 + 28) × 8 = 1504.
        int64_t pages = 160;  // an empty database: data and log files
        for (const auto& t : d->tables) pages += estimate_pages(*t) * 2;
        rows.push_back({ntext_cell(d->name), int_cell(pages * 8), cell{}});
    }
    s.send_result(cols, rows, tok_doneinproc, true);
    s.end_proc(more);
}

// ---- sp_tables -------------------------------------------------------------

constexpr const char* system_tables[] = {
    "syscolumns", "syscomments", "sysdepends", "sysfilegroups", "sysfiles", "sysfiles1", "sysforeignkeys",
    "sysfulltextcatalogs", "sysfulltextnotify", "sysindexes", "sysindexkeys", "sysmembers", "sysobjects",
    "syspermissions", "sysproperties", "sysprotects", "sysreferences", "systypes", "sysusers"};

// Three list modes apply only when one argument is exactly "%" and the other named ones are
// present but empty strings (the empty lambda); an absent argument does not count as empty. Any
// other combination lists tables.
void sp_tables(session& s, const std::vector<proc_arg>& args, bool more)
{
    const std::string proc = "sp_tables";
    arg_map a(proc, {"table_name", "table_owner", "table_qualifier", "table_type", "fUsePattern"}, args);
    std::vector<wire_column> cols{sysname_col("TABLE_QUALIFIER"), sysname_col("TABLE_OWNER"), sysname_col("TABLE_NAME"),
                                  simple_col("TABLE_TYPE", sql_type::varchar, 32), simple_col("REMARKS", sql_type::varchar, 254)};
    const auto name = a.get("table_name"), owner = a.get("table_owner"), qual = a.get("table_qualifier"),
               type = a.get("table_type");
    // Pattern matching stays on unless fUsePattern is exactly "0".
    const bool pattern = a.get_or("fUsePattern", "1") != "0";
    std::vector<row> rows;
    auto empty = [](const std::optional<std::string>& v) { return v && v->empty(); };
    // The catalogue list covers every database, not only the current one.
    if (qual && *qual == "%" && empty(owner) && empty(name)) {  // catalogue list
        std::vector<std::string> names;
        for (const auto& d : s.cat.databases) names.push_back(d->name);
        std::sort(names.begin(), names.end(), [](auto& x, auto& y) { return ci_compare(x, y) < 0; });
        for (const auto& n : names) rows.push_back({ntext_cell(n), cell{}, cell{}, cell{}, cell{}});
    } else if (owner && *owner == "%" && empty(qual) && empty(name)) {  // owner list
        rows.push_back({cell{}, ntext_cell("dbo"), cell{}, cell{}, cell{}});
    } else if (type && *type == "%" && empty(qual) && empty(owner) && empty(name)) {  // table type list
        for (const char* t : {"SYSTEM TABLE", "TABLE", "VIEW"}) rows.push_back({cell{}, cell{}, cell{}, text_cell(t), cell{}});
    } else {
        check_qualifier(s, a, "table_qualifier", proc);
        // Takes a list like "'TABLE', 'VIEW'": quotes are dropped anywhere, leading spaces are
        // skipped, trailing spaces are trimmed, each item is upper-cased and empty items are
        // ignored. A list holding only unknown types matches nothing, so no rows come back.
        std::vector<std::string> types;  // "'TABLE','VIEW'"
        if (type) {
            std::string cur;
            for (char c : *type + ",") {
                if (c == ',') {
                    if (!cur.empty()) types.push_back(upper(cur));
                    cur.clear();
                } else if (c != '\'' && c != '"' && !(c == ' ' && cur.empty())) {
                    cur += c;
                }
            }
            for (auto& t : types)
                while (!t.empty() && t.back() == ' ') t.pop_back();
        }
        // No type list means every kind is listed.
        auto wanted = [&](const char* t) { return types.empty() || std::find(types.begin(), types.end(), t) != types.end(); };
        struct entry {
            std::string type, owner, name;
        };
        std::vector<entry> list;
        if (wanted("SYSTEM TABLE"))
            for (const char* st : system_tables) list.push_back({"SYSTEM TABLE", "dbo", st});
        if (wanted("TABLE"))
            for (const auto& t : s.db->tables) list.push_back({"TABLE", t->owner, t->name});
        if (wanted("VIEW"))
            for (const auto& v : s.db->views) list.push_back({"VIEW", "dbo", v});
        // Ordering by type first puts SYSTEM TABLE before TABLE before VIEW, then orders by owner
        // and name within each.
        std::stable_sort(list.begin(), list.end(), [](const entry& x, const entry& y) {
            if (int c = ci_compare(x.type, y.type)) return c < 0;
            if (int c = ci_compare(x.owner, y.owner)) return c < 0;
            return ci_compare(x.name, y.name) < 0;
        });
        for (const auto& e : list)
            if (name_matches(s, name, e.name, pattern) && name_matches(s, owner, e.owner, pattern))
                rows.push_back({ntext_cell(s.db->name), ntext_cell(e.owner), ntext_cell(e.name), text_cell(e.type), cell{}});
    }
    s.send_result(cols, rows, tok_doneinproc, true);
    s.end_proc(more);
}

// ---- sp_columns ------------------------------------------------------------

struct column_facts {
    // One column's ODBC description: DATA_TYPE, PRECISION, LENGTH, SCALE, RADIX, SQL_DATA_TYPE and
    // SQL_DATETIME_SUB, and SS_DATA_TYPE for the NOT NULL and the nullable form; the optional
    // fields are NULL when they do not apply.
    int data_type;
    std::optional<int64_t> precision, length, scale, radix;
    int sql_data_type;
    std::optional<int64_t> datetime_sub;
    int ss_not_null, ss_nullable;
};

// odbc3 changes float and real to precision in bits with radix 2, and datetime to DATA_TYPE 93.
// Decimal length is precision + 2, so decimal(10,2) gives 10 and 12. For time(7), frac = 8, which
// gives precision 16 and length 32. A negative length (max) reports the large-object sizes.
column_facts facts(const type_desc& t, bool odbc3)
{
    const std::optional<int64_t> none;
    const int64_t p = t.precision, s = t.scale;
    const int64_t n = t.length;
    // A positive scale adds the decimal point and its digits; scale 0 adds nothing, so
    // datetime2(0) has precision 19.
    const int64_t frac = t.scale > 0 ? t.scale + 1 : 0;
    switch (t.t) {
    case sql_type::bit: return {-7, 1, 1, none, none, -7, none, 50, 50};
    case sql_type::tinyint: return {-6, 3, 1, 0, 10, -6, none, 48, 38};
    case sql_type::smallint: return {5, 5, 2, 0, 10, 5, none, 52, 38};
    case sql_type::int_: return {4, 10, 4, 0, 10, 4, none, 56, 38};
    case sql_type::bigint: return {-5, 19, 8, 0, 10, -5, none, 63, 108};
    case sql_type::decimal: return {3, p, p + 2, s, 10, 3, none, 55, 106};
    case sql_type::numeric: return {2, p, p + 2, s, 10, 2, none, 63, 108};
    case sql_type::money: return {3, 19, 21, 4, 10, 3, none, 60, 110};
    case sql_type::smallmoney: return {3, 10, 12, 4, 10, 3, none, 122, 110};
    case sql_type::float_: return {6, odbc3 ? 53 : 15, 8, none, odbc3 ? 2 : 10, 6, none, 62, 109};
    case sql_type::real: return {7, odbc3 ? 24 : 7, 4, none, odbc3 ? 2 : 10, 7, none, 59, 109};
    case sql_type::datetime: return {odbc3 ? 93 : 11, 23, 16, 3, none, 9, 3, 61, 111};
    case sql_type::smalldatetime: return {odbc3 ? 93 : 11, 16, 16, 0, none, 9, 3, 58, 111};
    case sql_type::date: return {-9, 10, 20, none, none, -9, none, 0, 0};
    case sql_type::time: return {-9, 8 + frac, 2 * (8 + frac), s, none, -9, none, 0, 0};
    case sql_type::datetime2: return {-9, 19 + frac, 2 * (19 + frac), s, none, -9, none, 0, 0};
    case sql_type::datetimeoffset: return {-9, 26 + frac, 2 * (26 + frac), s, none, -9, none, 0, 0};
    case sql_type::char_: return {1, n, n, none, none, 1, none, 47, 39};
    case sql_type::varchar:
        if (n < 0) return {-1, INT_MAX, INT_MAX, none, none, -1, none, 39, 39};
        return {12, n, n, none, none, 12, none, 39, 39};
    case sql_type::nchar: return {-8, n, 2 * n, none, none, -8, none, 39, 39};
    case sql_type::nvarchar:
        if (n < 0) return {-10, 1073741823, 2147483646, none, none, -10, none, 39, 39};
        return {-9, n, 2 * n, none, none, -9, none, 39, 39};
    case sql_type::binary: return {-2, n, n, none, none, -2, none, 45, 45};
    case sql_type::varbinary:
        if (n < 0) return {-4, INT_MAX, INT_MAX, none, none, -4, none, 37, 37};
        return {-3, n, n, none, none, -3, none, 37, 37};
    case sql_type::timestamp: return {-2, 8, 8, none, none, -2, none, 45, 45};
    case sql_type::text: return {-1, INT_MAX, INT_MAX, none, none, -1, none, 35, 35};
    case sql_type::ntext: return {-10, 1073741823, 2147483646, none, none, -10, none, 35, 35};
    case sql_type::image: return {-4, INT_MAX, INT_MAX, none, none, -4, none, 34, 34};
    case sql_type::uniqueidentifier: return {-11, 36, 16, none, none, -11, none, 37, 37};
    case sql_type::sql_variant: return {-150, 8000, 8000, none, none, -150, none, 39, 39};
    case sql_type::xml: return {-10, 1073741823, 2147483646, none, none, -10, none, 35, 35};
    case sql_type::hierarchyid: return {-3, 892, 892, none, none, -3, none, 37, 37};
    case sql_type::geography:
    case sql_type::geometry: return {-4, INT_MAX, INT_MAX, none, none, -4, none, 34, 34};
    }
    // Reached only for a type outside the switch, and then gives zeros and NULLs.
    return {};
}

// CHAR_OCTET_LENGTH is given only for these kinds and is NULL for all others.
bool char_or_binary(sql_type t) { return is_text_kind(t) || is_unicode_kind(t) || is_binary_kind(t); }

void sp_columns(session& s, const std::vector<proc_arg>& args, bool more)
{
    const std::string proc = "sp_columns";
    arg_map a(proc, {"table_name", "table_owner", "table_qualifier", "column_name", "ODBCVer"}, args);
    require(a, "table_name", proc);
    check_qualifier(s, a, "table_qualifier", proc);
    // Only an ODBCVer of exactly "3" selects ODBC 3 values; the default is 2.
    const bool odbc3 = a.get_or("ODBCVer", "2") == "3";
    std::vector<wire_column> cols{
        sysname_col("TABLE_QUALIFIER"), sysname_col("TABLE_OWNER"), sysname_col("TABLE_NAME"),
        sysname_col("COLUMN_NAME"), simple_col("DATA_TYPE", sql_type::smallint), sysname_col("TYPE_NAME"),
        simple_col("PRECISION", sql_type::int_), simple_col("LENGTH", sql_type::int_), simple_col("SCALE", sql_type::smallint),
        simple_col("RADIX", sql_type::smallint), simple_col("NULLABLE", sql_type::smallint),
        simple_col("REMARKS", sql_type::varchar, 254), simple_col("COLUMN_DEF", sql_type::nvarchar, 4000),
        simple_col("SQL_DATA_TYPE", sql_type::smallint), simple_col("SQL_DATETIME_SUB", sql_type::smallint),
        simple_col("CHAR_OCTET_LENGTH", sql_type::int_), simple_col("ORDINAL_POSITION", sql_type::int_),
        simple_col("IS_NULLABLE", sql_type::varchar, 254), simple_col("SS_DATA_TYPE", sql_type::tinyint)};
    std::vector<row> rows;
    const auto column = a.get("column_name");
    // Table, owner and column names are all LIKE patterns here, unlike sp_pkeys and sp_statistics.
    for (table_def* t : tables_matching(s, a.get("table_name"), a.get("table_owner"), true)) {
        for (size_t k = 0; k < t->cols.size(); ++k) {
            const column_def& c = t->cols[k];
            if (!name_matches(s, column, c.name)) continue;
            const column_facts f = facts(c.type, odbc3);
            // Reports an alias type by its own name; an identity column gets " identity" appended,
            // and an exact numeric type also gets "()" first, as in "decimal() identity", while
            // float gives "float identity".
            std::string tn = c.type.udt.empty() ? type_name(c.type.t) : c.type.udt;
            if (c.identity) tn = (is_exact_numeric(c.type.t) ? tn + "()" : tn) + " identity";
            // The 19 cells must follow cols in order. ORDINAL_POSITION counts over all of the
            // table's columns, so it stays the same when column_name filters some out.
            row r{ntext_cell(s.db->name), ntext_cell(t->owner), ntext_cell(t->name), ntext_cell(c.name),
                  int_cell(f.data_type), ntext_cell(tn), opt_int(f.precision), opt_int(f.length), opt_int(f.scale),
                  opt_int(f.radix), int_cell(c.nullable ? 1 : 0), cell{},
                  c.default_text ? ntext_cell(*c.default_text) : cell{}, int_cell(f.sql_data_type),
                  opt_int(f.datetime_sub), char_or_binary(c.type.t) ? opt_int(f.length) : cell{},
                  int_cell(static_cast<int64_t>(k + 1)), text_cell(c.nullable ? "YES" : "NO"),
                  int_cell(c.nullable ? f.ss_nullable : f.ss_not_null)};
            rows.push_back(std::move(r));
        }
    }
    s.send_result(cols, rows, tok_doneinproc, true);
    s.end_proc(more);
}

// ---- sp_pkeys --------------------------------------------------------------

void sp_pkeys(session& s, const std::vector<proc_arg>& args, bool more)
{
    // Names are matched exactly, and tables without a primary key add no rows; KEY_SEQ is the
    // column's place in the key, starting at 1.
    const std::string proc = "sp_pkeys";
    arg_map a(proc, {"table_name", "table_owner", "table_qualifier"}, args);
    require(a, "table_name", proc);
    check_qualifier(s, a, "table_qualifier", proc);
    std::vector<wire_column> cols{sysname_col("TABLE_QUALIFIER"), sysname_col("TABLE_OWNER"), sysname_col("TABLE_NAME"),
                                  sysname_col("COLUMN_NAME"), simple_col("KEY_SEQ", sql_type::smallint),
                                  sysname_col("PK_NAME")};
    std::vector<row> rows;
    for (table_def* t : tables_matching(s, a.get("table_name"), a.get("table_owner"), false))
        if (const index_def* pk = t->primary_key())
            for (size_t k = 0; k < pk->cols.size(); ++k)
                rows.push_back({ntext_cell(s.db->name), ntext_cell(t->owner), ntext_cell(t->name),
                                ntext_cell(t->cols[static_cast<size_t>(pk->cols[k])].name),
                                int_cell(static_cast<int64_t>(k + 1)), ntext_cell(pk->name)});
    s.send_result(cols, rows, tok_doneinproc, true);
    s.end_proc(more);
}

// ---- sp_fkeys --------------------------------------------------------------

// The name of the key of `target` that the foreign key refers to.
std::optional<std::string> referenced_key(const table_def& target, const foreign_key& fk)
{
    // Pass 0 looks only at the primary key and pass 1 at any unique index, so a matching primary
    // key wins over a unique index listed before it. The columns must match the referenced ones in
    // the same order, compared case-insensitively. No match leaves PK_NAME NULL.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& ix : target.indexes) {
            if (!ix.unique || (pass == 0 && !ix.primary) || ix.cols.size() != fk.ref_cols.size()) continue;
            bool same = true;
            for (size_t k = 0; k < ix.cols.size(); ++k)
                same &= ci_equal(target.cols[static_cast<size_t>(ix.cols[k])].name, fk.ref_cols[k]);
            if (same) return ix.name;
        }
    return std::nullopt;
}

void sp_fkeys(session& s, const std::vector<proc_arg>& args, bool more)
{
    const std::string proc = "sp_fkeys";
    arg_map a(proc, {"pktable_name", "pktable_owner", "pktable_qualifier", "fktable_name", "fktable_owner",
                     "fktable_qualifier"},
              args);
    // At least one of the two table names must be given; a NULL one counts as not given.
    const auto pk_name = a.get("pktable_name"), fk_name = a.get("fktable_name");
    if (!pk_name && !fk_name)
        throw sql_error{15252, 1, 16, "The primary key or foreign key table name must be given.", proc};
    check_qualifier(s, a, "pktable_qualifier", proc);
    check_qualifier(s, a, "fktable_qualifier", proc);
    const auto pk_owner = a.get("pktable_owner"), fk_owner = a.get("fktable_owner");
    std::vector<wire_column> cols{sysname_col("PKTABLE_QUALIFIER"), sysname_col("PKTABLE_OWNER"),
                                  sysname_col("PKTABLE_NAME"), sysname_col("PKCOLUMN_NAME"),
                                  sysname_col("FKTABLE_QUALIFIER"), sysname_col("FKTABLE_OWNER"),
                                  sysname_col("FKTABLE_NAME"), sysname_col("FKCOLUMN_NAME"),
                                  simple_col("KEY_SEQ", sql_type::smallint), simple_col("UPDATE_RULE", sql_type::smallint),
                                  simple_col("DELETE_RULE", sql_type::smallint), sysname_col("FK_NAME"),
                                  sysname_col("PK_NAME"), simple_col("DEFERRABILITY", sql_type::smallint)};
    struct entry {
        const table_def* fk_table;
        const table_def* pk_table;
        const foreign_key* fk;
        size_t seq;
    };
    std::vector<entry> list;
    for (const auto& t : s.db->tables) {
        // Both table names and owners are matched exactly, not as patterns.
        if (fk_name && !(s.db->same_name(*fk_name, t->name) && name_matches(s, fk_owner, t->owner, false))) continue;
        for (const auto& fk : t->fks) {
            const table_def* target = s.db->find_table(fk.ref_table, fk.ref_owner);
            // Foreign keys to tables this database cannot find are left out.
            if (!target) continue;
            if (pk_name && !(s.db->same_name(*pk_name, target->name) && name_matches(s, pk_owner, target->owner, false))) continue;
            // One entry per column pair of the key; seq is the column's place in it.
            for (size_t k = 0; k < fk.cols.size(); ++k) list.push_back({t.get(), target, &fk, k});
        }
    }
    // seq is compared before the key name, so for one table the first columns of all its keys come
    // before their second columns: FK_a with two columns and FK_b with one give FK_a 1, FK_b 1,
    // FK_a 2.
    std::stable_sort(list.begin(), list.end(), [](const entry& x, const entry& y) {
        if (int c = ci_compare(x.fk_table->owner, y.fk_table->owner)) return c < 0;
        if (int c = ci_compare(x.fk_table->name, y.fk_table->name)) return c < 0;
        if (x.seq != y.seq) return x.seq < y.seq;
        return ci_compare(x.fk->name, y.fk->name) < 0;
    });
    std::vector<row> rows;
    for (const auto& e : list) {
        const auto key = referenced_key(*e.pk_table, *e.fk);
        rows.push_back({ntext_cell(s.db->name), ntext_cell(e.pk_table->owner), ntext_cell(e.pk_table->name),
                        ntext_cell(e.fk->ref_cols[e.seq]), ntext_cell(s.db->name), ntext_cell(e.fk_table->owner),
                        ntext_cell(e.fk_table->name),
                        ntext_cell(e.fk_table->cols[static_cast<size_t>(e.fk->cols[e.seq])].name),
                        int_cell(static_cast<int64_t>(e.seq + 1)), int_cell(e.fk->update_rule), int_cell(e.fk->delete_rule),
                        ntext_cell(e.fk->name), key ? ntext_cell(*key) : cell{}, int_cell(7)});
    }
    s.send_result(cols, rows, tok_doneinproc, true);
    s.end_proc(more);
}

// ---- sp_statistics ---------------------------------------------------------

void sp_statistics(session& s, const std::vector<proc_arg>& args, bool more)
{
    const std::string proc = "sp_statistics";
    arg_map a(proc, {"table_name", "table_owner", "table_qualifier", "index_name", "is_unique", "accuracy"}, args);
    require(a, "table_name", proc);
    check_qualifier(s, a, "table_qualifier", proc);
    const auto index_name = a.get("index_name");
    // Only "Y", in either case, limits the rows to unique indexes; any other value lists all of
    // them.
    const bool unique_only = ci_equal(a.get_or("is_unique", "N"), "Y");
    std::vector<wire_column> cols{sysname_col("TABLE_QUALIFIER"), sysname_col("TABLE_OWNER"), sysname_col("TABLE_NAME"),
                                  simple_col("NON_UNIQUE", sql_type::smallint), sysname_col("INDEX_QUALIFIER"),
                                  sysname_col("INDEX_NAME"), simple_col("TYPE", sql_type::smallint),
                                  simple_col("SEQ_IN_INDEX", sql_type::smallint), sysname_col("COLUMN_NAME"),
                                  simple_col("COLLATION", sql_type::char_, 1), simple_col("CARDINALITY", sql_type::int_),
                                  simple_col("PAGES", sql_type::int_), simple_col("FILTER_CONDITION", sql_type::varchar, 128)};
    std::vector<row> rows;
    for (table_def* t : tables_matching(s, a.get("table_name"), a.get("table_owner"), false)) {
        const int64_t pages = estimate_pages(*t);
        // The first row of each table describes the table itself: TYPE 0, the index columns NULL,
        // and CARDINALITY and PAGES taken from the row count and the page estimate.
        rows.push_back({ntext_cell(s.db->name), ntext_cell(t->owner), ntext_cell(t->name), cell{}, cell{}, cell{},
                        int_cell(0), cell{}, cell{}, cell{}, int_cell(t->row_count()), int_cell(pages), cell{}});
        std::vector<const index_def*> ixs;
        for (const auto& ix : t->indexes)
            if ((!unique_only || ix.unique) && name_matches(s, index_name, ix.name)) ixs.push_back(&ix);
        // Unique indexes come first, then clustered ones, then the rest by name.
        std::stable_sort(ixs.begin(), ixs.end(), [](const index_def* x, const index_def* y) {
            if (x->unique != y->unique) return x->unique;
            if (x->clustered != y->clustered) return x->clustered;
            return ci_compare(x->name, y->name) < 0;
        });
        // One row per index column: INDEX_QUALIFIER is the table name, TYPE is 1 for clustered and
        // 3 otherwise, and COLLATION is D or A. A nonclustered index gets a quarter of the table's
        // pages, but at least 1 when there are rows: 14 pages give 3, and 2 pages give 1.
        for (const index_def* ix : ixs)
            for (size_t k = 0; k < ix->cols.size(); ++k)
                rows.push_back({ntext_cell(s.db->name), ntext_cell(t->owner), ntext_cell(t->name),
                                int_cell(ix->unique ? 0 : 1), ntext_cell(t->name), ntext_cell(ix->name),
                                int_cell(ix->clustered ? 1 : 3), int_cell(static_cast<int64_t>(k + 1)),
                                ntext_cell(t->cols[static_cast<size_t>(ix->cols[k])].name),
                                text_cell(ix->descending[k] ? "D" : "A"), int_cell(t->row_count()),
                                int_cell(ix->clustered ? pages : std::max<int64_t>(t->row_count() ? 1 : 0, pages / 4)),
                                cell{}});
    }
    s.send_result(cols, rows, tok_doneinproc, true);
    s.end_proc(more);
}

} // namespace

// sp_helptext 'name': the module's text in lines (Text nvarchar(255)), each
// with its line end, as SQL Server gives it.
void sp_helptext(session& s, const std::vector<proc_arg>& args, bool more)
{
    // The name is tokenized, so "dbo.p" gives the parts dbo and p: the last part is matched
    // against the module name and the one before it against the owner. A lexer error stops the
    // loop with whatever parts were read so far, and an empty name raises 15009; if several
    // modules match, the last one wins.
    arg_map a("sp_helptext", {"objname", "columnname"}, args);
    const std::string objname = a.get("objname").value_or("");
    std::vector<std::string> parts;
    try {
        for (const token& t : tokenize(objname))
            if (t.kind == tok::name || t.kind == tok::qname) parts.push_back(t.text);
    } catch (const lex_error&) {
    }
    const module_def* m = nullptr;
    if (!parts.empty())
        for (const auto& x : s.db->modules)
            if (s.db->same_name(x.name, parts.back()) && (parts.size() < 2 || s.db->same_name(x.owner, parts[parts.size() - 2])))
                m = &x;
    if (!m)
        throw sql_error{15009, 1, 16, "The object '" + objname + "' does not exist in database '" + s.db->name +
                                          "' or is invalid for this operation.", ""};
    std::vector<row> rows;
    const std::string& d = m->definition;
    // Each row ends just after a '\n' and keeps it, with any '\r' before it; text after the last
    // newline becomes a final row, and an empty definition gives no rows.
    for (size_t at = 0; at < d.size();) {
        size_t e = d.find('\n', at);
        e = e == std::string::npos ? d.size() : e + 1;
        rows.push_back({ntext_cell(d.substr(at, e - at))});
        at = e;
    }
    s.send_result({simple_col("Text", sql_type::nvarchar, 255)}, rows, tok_doneinproc, true);
    s.end_proc(more);
}

// Picks the procedure by case-insensitive name; false means the name is not one of these, and the
// caller must handle it.
bool run_catalog_proc(session& s, const std::string& proc, const std::vector<proc_arg>& args, bool more)
{
    using fn = void (*)(session&, const std::vector<proc_arg>&, bool);
    static constexpr std::pair<const char*, fn> procs[] = {
        {"sp_databases", sp_databases}, {"sp_tables", sp_tables}, {"sp_columns", sp_columns},
        {"sp_pkeys", sp_pkeys}, {"sp_fkeys", sp_fkeys}, {"sp_statistics", sp_statistics}, {"sp_helptext", sp_helptext}};
    for (const auto& [n, f] : procs)
        if (ci_equal(proc, n)) {
            f(s, args, more);
            return true;
        }
    return false;
}

} // namespace tds
