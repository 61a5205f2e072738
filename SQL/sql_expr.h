// SQL Server expressions (CHECK constraints, computed columns) as MySQL text.
//
// One translator for both: the expression as the source's catalogue stores
// it ("([Qty]>(0))", "([Price]*[Qty])") becomes the MySQL expression of the
// same value for every row, or is refused with the reason. It takes column
// names, literals, arithmetic, comparisons, AND/OR/NOT, IN, BETWEEN,
// IS [NOT] NULL, LIKE (with [ ] classes and ESCAPE as an anchored REGEXP),
// the clock functions (in conditions only) and a few functions whose MySQL
// counterpart gives the same value; anything whose result could differ on
// the destination is refused rather than approximated.
#pragma once

#include <string>
#include <string_view>

#include "SQL/sql_modern.h"

class udb_schema;
class t_names_map;

// Where the translated expression goes: MySQL and MariaDB allow different
// things in a CHECK constraint and in a generated column. `trigger`: the
// condition of a BEFORE INSERT / BEFORE UPDATE trigger, which reads the row
// as NEW.`column` and may read the clock.
enum class sql_expr_use { check, generated, trigger };

struct sql_expr_result {
    bool translated = false;
    std::string text;    // the MySQL expression (translated)
    std::string reason;  // why it is not translated
    // The condition reads the clock (getdate() ...): no MySQL CHECK may, so
    // a trigger enforces it (translate it again with sql_expr_use::trigger).
    bool clock = false;
};

// Translates `tsql`, whose column names are those of `source` (the table's
// source columns, with their types and collations), into MySQL for target
// `t`: column names become the backquoted destination names (`renames`:
// source -> destination, for the renamed ones). Text comparisons are taken
// only where the destination column's collation compares as the source's
// does (equality: same case and accent sensitivity and trailing blanks
// ignored; order: binary code-point order only).
sql_expr_result sql_translate_expression(std::string_view tsql, const udb_schema& source,
                                         const t_names_map& renames, const sql_target& t, sql_expr_use use);
