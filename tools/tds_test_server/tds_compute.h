// Computed columns: the expression of `name AS (expr)` over the table's
// columns, its result type by SQL Server's rules, and its value for a row.
// The subset sample scripts use: column names, numbers, strings, NULL,
// + - * / %, parentheses, and upper, lower, ltrim, rtrim, len, abs, floor,
// ceiling, coalesce, isnull.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tds_catalog.h"
#include "tds_lexer.h"

namespace tds {

// An expression this server cannot read or compute: the reason.
struct compute_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compiles the tokens [begin, end) over the columns of t and gives the
// result type. Throws compute_error.
std::shared_ptr<const expr_node> compile_expression(const std::vector<token>& toks, size_t begin, size_t end,
                                                    const table_def& t, type_desc& type);

// The value of a compiled expression for row r of t, as a cell of `type`.
// Throws compute_error (division by zero, a value that does not fit).
cell evaluate_expression(const expr_node& e, const table_def& t, const row& r, const type_desc& type);

// Fills every computed column of row r.
void compute_columns(const table_def& t, row& r);

} // namespace tds
