// Character-set helpers: UTF-8 <-> UTF-16LE, the CP1252 code page of the
// server collation, case-insensitive name comparison and LIKE patterns.
#pragma once

#include <string>
#include <string_view>

namespace tds {

// UTF-8 text to UTF-16LE bytes; invalid sequences become U+FFFD.
std::string utf8_to_utf16le(std::string_view utf8);
// UTF-16LE bytes to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);
// Number of UTF-16 code units of a UTF-8 text.
size_t utf16_units(std::string_view utf8);
// UTF-8 text to CP1252 bytes; characters outside the code page become '?'.
std::string utf8_to_cp1252(std::string_view utf8);
// CP1252 bytes to UTF-8.
std::string cp1252_to_utf8(std::string_view bytes);

// Case-insensitive (ASCII letters) equality, as the server collation compares names.
bool ci_equal(std::string_view a, std::string_view b);
// Case-insensitive ordering; returns <0, 0, >0.
int ci_compare(std::string_view a, std::string_view b);
// ASCII upper-case copy.
std::string upper(std::string_view s);
// T-SQL LIKE: % any run, _ one character, [abc]/[a-z]/[^a] sets; case-insensitive.
bool like_match(std::string_view pattern, std::string_view text, bool case_sensitive = false);

} // namespace tds
