// ODBC column descriptions -> OLE DB type numbers.
#include "MSS/odb_coli.h"

#include <sqlext.h>

#include <array>
#include <cctype>

#include "MSS/odb_hndl.h"
#include "TK/tk_singl.h"

namespace {

struct name_rule {
    const char* name;
    int type;
};

// SQL Server type names, one row per fact. The date and time types of newer
// servers travel as text, as the OLE DB provider reported them.
constexpr std::array<name_rule, 30> k_by_name{{
    {"int", odb_dbtype_i4},          {"smallint", odb_dbtype_i2},
    {"tinyint", odb_dbtype_ui1},     {"bigint", odb_dbtype_i8},
    {"bit", odb_dbtype_bool},        {"real", odb_dbtype_r4},
    {"float", odb_dbtype_r8},        {"money", odb_dbtype_cy},
    {"smallmoney", odb_dbtype_cy},   {"decimal", odb_dbtype_numeric},
    {"numeric", odb_dbtype_numeric}, {"datetime", odb_dbtype_dbtimestamp},
    {"smalldatetime", odb_dbtype_dbtimestamp},
    {"char", odb_dbtype_str},        {"varchar", odb_dbtype_str},
    {"text", odb_dbtype_str},        {"nchar", odb_dbtype_wstr},
    {"nvarchar", odb_dbtype_wstr},   {"ntext", odb_dbtype_wstr},
    {"sysname", odb_dbtype_wstr},    {"xml", odb_dbtype_wstr},
    {"date", odb_dbtype_wstr},       {"time", odb_dbtype_wstr},
    {"datetime2", odb_dbtype_wstr},  {"datetimeoffset", odb_dbtype_wstr},
    {"binary", odb_dbtype_bytes},    {"varbinary", odb_dbtype_bytes},
    {"image", odb_dbtype_bytes},     {"timestamp", odb_dbtype_bytes},
    {"uniqueidentifier", odb_dbtype_guid},
}};

struct sql_rule {
    SQLSMALLINT sql_type;
    int type;
};

constexpr std::array<sql_rule, 23> k_by_sql_type{{
    {SQL_INTEGER, odb_dbtype_i4},        {SQL_SMALLINT, odb_dbtype_i2},
    {SQL_TINYINT, odb_dbtype_ui1},       {SQL_BIGINT, odb_dbtype_i8},
    {SQL_BIT, odb_dbtype_bool},          {SQL_REAL, odb_dbtype_r4},
    {SQL_FLOAT, odb_dbtype_r8},          {SQL_DOUBLE, odb_dbtype_r8},
    {SQL_DECIMAL, odb_dbtype_numeric},   {SQL_NUMERIC, odb_dbtype_numeric},
    {SQL_TYPE_TIMESTAMP, odb_dbtype_dbtimestamp}, {SQL_DATETIME, odb_dbtype_dbtimestamp},
    {SQL_CHAR, odb_dbtype_str},          {SQL_VARCHAR, odb_dbtype_str},
    {SQL_LONGVARCHAR, odb_dbtype_str},   {SQL_WCHAR, odb_dbtype_wstr},
    {SQL_WVARCHAR, odb_dbtype_wstr},     {SQL_WLONGVARCHAR, odb_dbtype_wstr},
    {SQL_BINARY, odb_dbtype_bytes},      {SQL_VARBINARY, odb_dbtype_bytes},
    {SQL_LONGVARBINARY, odb_dbtype_bytes}, {SQL_GUID, odb_dbtype_guid},
    {-150 /* SQL_SS_VARIANT */, odb_dbtype_variant},
}};

std::string first_word_lower(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '(') break;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

int odb_oledb_type(SQLSMALLINT sql_type, std::string_view type_name)
{
    const std::string name = first_word_lower(type_name);
    if (name == "sql_variant") return odb_dbtype_variant;
    for (const auto& r : k_by_name)
        if (name == r.name) return r.type;
    for (const auto& r : k_by_sql_type)
        if (sql_type == r.sql_type) return r.type;
    return odb_dbtype_wstr;
}

std::vector<odb_column_info> odb_describe_columns(SQLHSTMT stmt)
{
    SQLSMALLINT count = 0;
    odb_check(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt);
    std::vector<odb_column_info> out;
    out.reserve(static_cast<std::size_t>(count));
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        SQLCHAR name[512] = {0};
        SQLSMALLINT name_len = 0, sql_type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
        SQLULEN size = 0;
        odb_check(SQLDescribeCol(stmt, i, name, sizeof name, &name_len, &sql_type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt);
        char type_name[128] = {0};
        SQLSMALLINT tn_len = 0;
        odb_check(SQLColAttribute(stmt, i, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &tn_len, nullptr),
                  SQL_HANDLE_STMT, stmt);
        odb_column_info c;
        c.name.assign(reinterpret_cast<const char*>(name));
        c.sql_type = sql_type;
        c.type = odb_oledb_type(sql_type, type_name);
        const std::string base = first_word_lower(type_name);
        c.time_text = base == "date" || base == "time" || base == "datetime2" || base == "datetimeoffset";
        c.size = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::uint32_t>(size);
        c.precision = c.type == odb_dbtype_numeric || c.type == odb_dbtype_cy ? static_cast<int>(size) : 0;
        c.scale = digits;
        c.nullable = nullable != SQL_NO_NULLS;
        out.push_back(std::move(c));
    }
    return out;
}
