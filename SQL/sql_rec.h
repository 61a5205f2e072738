// Rows of MySQL results as records: one sql_field per cell, its value made
// from the column's type code, flags and the cell's bytes; the page of 256
// rows a server table is read in; INSERT statements for appended records.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "UDB/udb_rec.h"
#include "UDB/udb_sche.h"

struct st_mysql_field;

// Rows a server table is read in at a time.
inline constexpr std::size_t sql_page_size = 256;
using sql_page = std::array<std::unique_ptr<udb_record>, sql_page_size>;

// The type code the rules of the MySQL side know for a column: servers
// from 5.0.3 on report DECIMAL columns as "new decimal" (246), taken here as
// decimal (0); every other code is kept.
int sql_classic_type(int mysql_type) noexcept;

// The declared length of a column in characters: the server reports text
// columns in bytes of the result's character set (VARCHAR(50) in utf8mb4 as
// 200), so the length is divided by that set's widest character; binary
// and numeric columns keep the reported length. LONGTEXT and LONGBLOB are 0
// (unlimited), as the column descriptors of the source say for the largest
// text and binary columns.
std::uint32_t sql_column_size(const st_mysql_field& field) noexcept;

// One cell of a result row: a udb_field with the column's name, the cell's
// length as its size and the value get_variant makes of the cell.
class sql_field : public udb_field {
public:
    sql_field(const char* name, int mysql_type, unsigned long length, unsigned int flags,
              const char* data);
};

// A record of the row's cells (`lengths` as mysql_fetch_lengths gives them).
std::unique_ptr<udb_record> sql_make_row(const st_mysql_field* fields, unsigned int count,
                                         char** row, const unsigned long* lengths);

// The INSERT statement for a record into `table` (whose columns `schema`
// describes), in the form the sizes select: equal sizes, VALUES in column
// order; otherwise the column list of the smaller side, every name found on
// the other side by name (case folded) and each value paired with its named
// column. A required name that is missing: tk_exception level 0 "The
// structure of data source does not conform to the destination table. ...".
std::string sql_insert_statement(const std::string& table, const udb_schema& schema,
                                 const udb_record& record);
