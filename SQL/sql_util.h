// MySQL text rules: column types for field descriptors, literals for values
// and defaults, escaped names, and result cells back to values. Pure
// functions; the column type also reads the engine's version word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "OLE/ole_var.h"

struct t_ftd;
class udb_field;

// MySQL type codes and column flags as the client library reports them.
inline constexpr unsigned int sql_flag_unsigned = 0x20;
inline constexpr unsigned int sql_flag_binary = 0x80;

// The MySQL column type of a kind, size and detail: "INT", "VARCHAR(50)",
// "DECIMAL(18,4)", "LONGBLOB", ... VT_BOOL is "BIT", or "TINYINT(1)" when the
// engine's version is 5.0.3 or later. A kind outside the type table or a
// date detail outside 0 to 3: tk_mail_assertion.
std::string get_native_type(ole_vartype vartype, std::uint32_t size, std::int32_t detail);

// The MySQL literal of a value's text and kind: "" (two double quotes) for
// the empty text; strings and dates in single quotes with \\, \', \0 and \r
// escapes; numbers bare; binary texts as hexadecimal constants. A text that
// is no valid bare literal of its kind is quoted as a string instead.
std::string to_mysql_str(const std::string& text, ole_vartype vartype);

// The literal for the column's DEFAULT clause, or "" when none is written
// (no default, or a default that fails the checks of its kind). A float or
// double default value is written as INSERT values are.
std::string make_mysql_def_val(const t_ftd& field);

// The literal for one INSERT value: the value's literal, "NULL", or for a
// null value in a NOT NULL column the column's default as a literal of the
// column's kind (the empty string literal when it has none). A byte array is
// written whole (an empty one as the empty string literal); a float or
// double with as many digits as it needs to read back exactly. A float that
// is infinity or NaN: sql_value_exception.
std::string get_fld_append_str(const udb_field& value, const t_ftd& field);

// The two forms a value is written in: an INSERT literal, or a field of
// LOAD DATA ... CHARACTER SET binary FIELDS TERMINATED BY ',' OPTIONALLY
// ENCLOSED BY '\'' ESCAPED BY '\\' (NULL as \N, numbers bare, strings and
// bytes quoted with backslash escapes).
enum class sql_value_form { literal, load_data };

// Appends the value in the requested form to `out`: exactly the text of
// get_fld_append_str (the literal) or of sql_load_data_field of that
// literal, written straight into `out` for the common kinds (whole numbers,
// strings, bytes, reals, NULL). False (and `out` unspecified) when the
// literal has no LOAD DATA form. `scratch` is a string the caller keeps
// for the values that take the general way. Raises as get_fld_append_str.
bool sql_append_value(const udb_field& value, const t_ftd& field, sql_value_form form, std::string& out,
                      std::string& scratch);
// Values of at least this many bytes are large: their text is written in
// pieces where it goes (sql_large_text), never whole in memory.
inline constexpr std::size_t sql_large_value = 1024 * 1024;

// Whether the value is large and get_fld_append_str's literal of it is its
// plain form, which sql_large_text writes: a byte array's hexadecimal
// constant, a text quoted.
bool sql_is_large(const udb_field& value, const t_ftd& field);

// The name with a backslash before every double quote, single quote and
// backslash (for use inside a quoted string literal).
std::string get_safe_name_for_dump(const std::string& name);

// A name as MySQL quotes it: in backquotes, a backquote doubled.
std::string sql_quote_name(const std::string& name);
// A string literal MySQL reads as exactly `value`: quote and backslash
// escaped, NUL, CR and LF written \0, \r, \n (a statement stays on its line).
std::string sql_string_literal(const std::string& value);

// A cell of a MySQL result row as a value: VT_EMPTY for a null cell; blob
// types (249-252) as bytes (binary flag) or text; other types by the kind
// table with the unsigned flag. The cell is taken as exactly `length` bytes.
ole_variant get_variant(int mysql_type, unsigned long length, unsigned int flags, const char* data);

// The kind of a result column by its MySQL type code and flags (the kind
// table of get_variant; the unsigned flag picks the unsigned kinds).
ole_vartype kind_of_mysql_type(int type, unsigned int flags) noexcept;

// Text of a known kind as a value (ole_variant::from_string); VT_EMPTY for a
// null text.
ole_variant get_variant(ole_vartype vartype, const char* text);
