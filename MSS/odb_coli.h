// Column information of an ODBC result, with each column's SQL type
// translated to the OLE DB type number the rest of the system expects.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// OLE DB type numbers used by the source side.
enum odb_dbtype : int {
    odb_dbtype_empty = 0,
    odb_dbtype_i2 = 2,
    odb_dbtype_i4 = 3,
    odb_dbtype_r4 = 4,
    odb_dbtype_r8 = 5,
    odb_dbtype_cy = 6,
    odb_dbtype_date = 7,
    odb_dbtype_bstr = 8,
    odb_dbtype_bool = 11,
    odb_dbtype_variant = 12,
    odb_dbtype_decimal = 14,
    odb_dbtype_ui1 = 17,
    odb_dbtype_i8 = 20,
    odb_dbtype_guid = 72,
    odb_dbtype_bytes = 128,
    odb_dbtype_str = 129,
    odb_dbtype_wstr = 130,
    odb_dbtype_numeric = 131,
    odb_dbtype_dbtimestamp = 135,
};

// What the rowset tells of one column (DBCOLUMNINFO's counterpart).
struct odb_column_info {
    std::string name;
    int type = 0;             // OLE DB type number
    std::uint32_t size = 0;   // column size: characters, bytes or precision
    int precision = 0;
    int scale = 0;
    bool nullable = true;
    SQLSMALLINT sql_type = 0;  // the ODBC type it came from
    bool time_text = false;    // a date/time type that travels as text (date, datetime2 ...)
};

// The OLE DB type number of a column, by the server's type name first
// (money and smallmoney are decimals to ODBC) and by the ODBC SQL type
// otherwise. Unknown types give DBTYPE_BYTES when binary, else DBTYPE_WSTR.
int odb_oledb_type(SQLSMALLINT sql_type, std::string_view type_name);

// Describes every column of the statement's current result.
std::vector<odb_column_info> odb_describe_columns(SQLHSTMT stmt);
