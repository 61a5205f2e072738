// Locale-independent number text: C library readings and Windows printf
// exponent forms, built on std::from_chars / std::to_chars.
#include "OLE/ole_numtext.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// These are the six C whitespace characters, matched without any locale.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct sign_and_rest {
    bool negative = false;
    std::string_view rest;
};

sign_and_rest skip_blanks_and_sign(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    sign_and_rest r;
    // Only one sign is taken, and blanks after it are not skipped, so "- 5" yields no digits.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) r.negative = s[i++] == '-';
    r.rest = s.substr(i);
    return r;
}

// Decimal digits at the start of s, saturated at `limit`; *any := digits seen.
std::uint64_t leading_digits(std::string_view s, std::uint64_t limit, bool* any, bool* overflow)
{
    std::uint64_t v = 0;
    *any = false;
    *overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        *any = true;
        const unsigned d = static_cast<unsigned>(c - '0');
        // The test keeps v*10+d within limit. With limit 2147483647 and v 214748364, d 7 gives
        // exactly the limit, while d 8 saturates. After overflow, the value stays at limit for the
        // remaining digits.
        if (*overflow || v > (limit - d) / 10) {
            *overflow = true;
            v = limit;
        } else {
            v = v * 10 + d;
        }
    }
    return v;
}

template <class T>
T saturated_signed(std::string_view text)
{
    const auto sr = skip_blanks_and_sign(text);
    const std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    // A negative value may reach one past the maximum, 2147483648 for int32, which is the
    // magnitude of the minimum.
    const std::uint64_t limit = sr.negative ? max_pos + 1 : max_pos;
    bool any = false, overflow = false;
    const std::uint64_t m = leading_digits(sr.rest, limit, &any, &overflow);
    // Text with no digits yields 0, and text after the digits is ignored.
    if (!sr.negative) return static_cast<T>(m);
    // For int64, 2^63 cannot be negated as int64, so the minimum is returned directly.
    if (m == max_pos + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<std::int64_t>(m));
}

}  // namespace

std::int32_t ole_atoi(std::string_view text) noexcept { return saturated_signed<std::int32_t>(text); }

std::int64_t ole_atoi64(std::string_view text) noexcept { return saturated_signed<std::int64_t>(text); }

std::uint64_t ole_scan_u64(std::string_view text) noexcept
{
    const auto sr = skip_blanks_and_sign(text);
    bool any = false, overflow = false;
    const std::uint64_t m =
        leading_digits(sr.rest, std::numeric_limits<std::uint64_t>::max(), &any, &overflow);
    if (!any) return 0;
    if (overflow) return std::numeric_limits<std::uint64_t>::max();
    // Overflow yields the maximum even with a '-'. Otherwise a '-' wraps modulo 2^64, so "-1"
    // gives 18446744073709551615.
    return sr.negative ? std::uint64_t(0) - m : m;
}

std::uint32_t ole_scan_u32(std::string_view text) noexcept
{
    // Keeps the low 32 bits: "4294967296" gives 0, and "-1" gives 4294967295.
    return static_cast<std::uint32_t>(ole_scan_u64(text));
}

double ole_atof(std::string_view text) noexcept
{
    const auto sr = skip_blanks_and_sign(text);
    std::string_view s = sr.rest;
    auto format = std::chars_format::general;
    // from_chars in hex format does not accept "0x", so the prefix is removed. The size test
    // requires at least one character after it.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        format = std::chars_format::hex;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, format);
    if (ec == std::errc::invalid_argument) return 0.0;
    if (ec == std::errc::result_out_of_range) {
        // Overflow when the exponent is positive, underflow otherwise.
        const std::string_view used(s.data(), static_cast<std::size_t>(end - s.data()));
        // A '-' right after the exponent marker in the consumed text means underflow, giving 0.
        // Any other out-of-range result gives HUGE_VAL.
        const std::size_t e = used.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
        const bool tiny = e != std::string_view::npos && e + 1 < used.size() && used[e + 1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    // The sign is applied last, so "-1e999" gives -HUGE_VAL.
    return sr.negative ? -value : value;
}

std::string ole_format_exp(double value, int precision)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
    std::string s(buf, r.ptr);
    const std::size_t e = s.find('e');
    if (e == std::string::npos || e + 2 > s.size()) return s;  // inf, nan
    const std::size_t digits = s.size() - (e + 2);
    // to_chars writes at least two exponent digits, for example "1.500000e+07", and this pads them
    // to three, giving "1.500000e+007".
    if (digits < 3) s.insert(e + 2, 3 - digits, '0');
    return s;
}

void ole_append_padded(std::string& out, unsigned value, int width)
{
    char digits[10];
    int n = 0;
    // The do-while prints zero as "0". Padding only adds zeros and never cuts digits: value 7 at
    // width 3 gives "007", and value 1234 at width 2 gives "1234".
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}
