// UTF-8 text helpers: code-point counting and cutting, and case-insensitive
// comparison by Unicode simple case folding (locale-independent).
//
// Bytes that are not well-formed UTF-8 count as one character each and are
// never folded, so they compare equal only to the same byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Decodes the code point that starts at byte `pos` of `text` and advances
// `pos` past it. A malformed byte b yields 0x110000 + b and advances by one.
// Precondition: pos < text.size().
std::uint32_t tk_utf8_next(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a code point (a value from tk_utf8_next that
// stands for a malformed byte is appended as that byte).
void tk_utf8_append(std::string& out, std::uint32_t cp);

// Number of characters (code points) in the text.
std::size_t tk_utf8_length(std::string_view text) noexcept;

// The first `count` characters of the text (all of it when shorter).
std::string_view tk_utf8_prefix(std::string_view text, std::size_t count) noexcept;

// Unicode simple case folding of one code point (C + S mappings of the
// Unicode case-folding data); code points without a mapping map to themselves.
std::uint32_t tk_fold_code_point(std::uint32_t cp) noexcept;

// The folded form of a UTF-8 text (ASCII fast path).
std::string tk_fold(std::string_view text);

// True when the two texts are equal once case is folded.
bool tk_iequal(std::string_view a, std::string_view b) noexcept;
