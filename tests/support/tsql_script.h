// Test-only reader of a T-SQL sample script (such as Northwind's instnwnd.sql):
// its tables with their column types, primary keys, indexes, foreign keys and
// INSERT rows, read independently of the product so that a converted
// database can be compared with what the script put into SQL Server.
#pragma once

#include <string>
#include <vector>

#include "support/mariadb_server.h"

namespace tabulon_test {

struct script_column {
    std::string name;
    std::string type;  // T-SQL type name, lower case ("nvarchar", "money", "image")
    int length = 0;    // the (n) of char/varchar/nchar/nvarchar/binary, the precision of decimal
    int scale = 0;     // the scale of decimal/numeric
    bool identity = false;
};

struct script_index {
    std::string name;                  // constraint or index name
    std::vector<std::string> columns;  // in key order
    bool primary = false;
};

struct script_foreign_key {
    std::string name;
    std::string table;       // the referring table
    std::string ref_table;   // the referenced table
    std::vector<std::string> columns, ref_columns;
};

struct script_table {
    std::string name;  // without owner
    std::vector<script_column> columns;
    std::vector<script_index> indexes;  // primary key and CREATE INDEX, in script order
    // One row per INSERT, cells in column order, each in the text MariaDB
    // shows for the converted value through `mariadb_select` (see there);
    // NULL is an empty optional.
    std::vector<db_row> rows;
};

struct script_database {
    std::vector<script_table> tables;  // in CREATE TABLE order
    std::vector<script_foreign_key> foreign_keys;
    // The table of that name (case-insensitive); throws std::out_of_range.
    const script_table& table(const std::string& name) const;
};

// Reads CREATE TABLE (columns and inline constraints), CREATE INDEX,
// ALTER TABLE ... ADD CONSTRAINT, SET DATEFORMAT and INSERT [INTO] t [(cols)]
// VALUES (...) of the script; other statements are passed over. Values:
// '..' and N'..' with '' escapes, numbers, NULL, 0x hex. Cells are written as
// MariaDB's text of the converted value: datetime 'YYYY-MM-DD HH:MM:SS',
// money DECIMAL(19,4) text ("32.3800"), binary as upper-case hex digits,
// char(n)/nchar(n) padded with blanks to n characters, real/float with six
// decimals, bit "0"/"1", everything else as written.
// Throws std::runtime_error naming the line of anything it cannot read.
script_database read_tsql_script(const std::string& path);

// "SELECT ... FROM `table`" whose cells come in the same text as the rows of
// `read_tsql_script` (DATE_FORMAT for dates, HEX() for binaries, a DECIMAL
// cast for real/float, bit columns as numbers).
std::string mariadb_select(const script_table& table);

// Empty when the two sets of rows are equal regardless of order; else a
// description of the first difference.
std::string row_difference(std::vector<db_row> expected, std::vector<db_row> actual);

}  // namespace tabulon_test
