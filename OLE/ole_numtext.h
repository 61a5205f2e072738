// Locale-independent number text of the value layer: the C library's atoi,
// _atoi64, sscanf("%u"/"%I64u") and atof readings, and printf "%.Ne" with the
// three-digit exponent of the Windows C library. Results never depend on the
// process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// atoi: blanks, optional sign, decimal digits up to the first other
// character; 0 when there are none; saturated to the 32-bit range.
std::int32_t ole_atoi(std::string_view text) noexcept;
// _atoi64: the same in 64 bits (saturated).
std::int64_t ole_atoi64(std::string_view text) noexcept;
// sscanf "%I64u": blanks, optional sign, digits; 0 when nothing is read;
// UINT64_MAX on overflow; a '-' negates modulo 2^64 (as strtoull does).
std::uint64_t ole_scan_u64(std::string_view text) noexcept;
// sscanf "%u": the %I64u reading cut to its low 32 bits.
std::uint32_t ole_scan_u32(std::string_view text) noexcept;
// atof: blanks, optional sign, decimal or hexadecimal (0x) floating text,
// inf/nan; 0.0 when nothing is read; +-HUGE_VAL on overflow, 0 on underflow.
double ole_atof(std::string_view text) noexcept;
// printf "%.<precision>e" in the C locale with an exponent of at least three
// digits: 1.5, 15 -> "1.500000000000000e+000".
std::string ole_format_exp(double value, int precision);
// Appends the number with at least `width` digits (leading zeros), as
// printf "%0*u" does.
void ole_append_padded(std::string& out, unsigned value, int width);
