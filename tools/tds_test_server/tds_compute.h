// Computed columns: the expression of `name AS (expr)` over the table's
// columns, its result type by SQL Server's rules, and its value for a row.
// The subset sample scripts use: column names, numbers, strings, NULL,
// + - * / %, parentheses, and upper, lower, ltrim, rtrim, len, abs, floor,
// ceiling, coalesce, isnull; for script expressions also getdate,
// sysdatetime, getutcdate, newid, cast, convert, replicate, left, right,
// substring, concat, dateadd. Date and time values are computed as their
// ISO text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

// A computed value as the script loader compares it (IF, WHERE): NULL, a
// number (unscaled with its scale, or a double) or a text (UTF-8).
struct scalar {
    enum kind_t { null, number, real, text } kind = null;
    int128 d = 0;
    int scale = 0;
    double f = 0;
    std::string s;
};
scalar evaluate_scalar(const expr_node& e, const table_def& t, const row& r);
// A number scalar as literal text ("12.50", "1.5e+20"); without the sign
// when with_sign is false (the caller writes it as an operator).
std::string scalar_number_text(const scalar& v, bool with_sign);

// Catalogue functions an expression may call (object_definition,
// object_name, schema_name, object_schema_name, object_id, type_name): the
// caller that knows the database installs this for the thread while it
// compiles and computes; without it they are not computed.
using catalog_function = std::function<scalar(const std::string& name, const std::vector<scalar>& args)>;
void set_catalog_function(catalog_function f);

// Scalar user functions (schema.name(args)) an expression may call: their
// result type (nullopt: no such function) and their value. The script
// loader installs them for the thread while it loads.
struct user_functions {
    std::function<std::optional<type_desc>(const std::string& schema, const std::string& name)> type_of;
    std::function<scalar(const std::string& schema, const std::string& name, const std::vector<scalar>& args)> call;
};
void set_user_functions(user_functions f);
// <0, 0, >0 as SQL Server compares the two (numbers by value, texts
// case-insensitively without trailing blanks); nullopt when one is NULL.
std::optional<int> compare_scalars(const scalar& a, const scalar& b);

} // namespace tds
