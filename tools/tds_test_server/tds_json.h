// SQL Server 2025's json and vector(n) columns: the text a value is stored
// and served as. A TDS 7.4 client that does not ask for the json or the
// vector feature (this server acknowledges neither) gets json as
// nvarchar(max) text and a vector as varchar(max) text, a JSON array of its
// float32 elements.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tds {

// Checks that text is one JSON value; on failure error holds SQL Server's
// message (the position counts characters from 0).
bool json_valid(std::string_view text, std::string& error);

// A vector's text as SQL Server gives it: each element rounded to float32
// and written with 7 decimals and a 3-digit exponent, no blanks:
// '[0.1, 2, 30]' -> [1.0000000e-001,2.0000000e+000,3.0000000e+001].
// nullopt (error set) when text is not a JSON array of dimensions numbers.
std::optional<std::string> vector_text(std::string_view text, int dimensions, std::string& error);

} // namespace tds
