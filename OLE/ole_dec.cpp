// Exact decimal and currency numbers: parsing, rounding and printing on digit
// strings and 128-bit integers, never through binary floating point.
#include "OLE/ole_dec.h"

#include <charconv>
#include <limits>

#include "TK/tk_errco.h"

namespace {

constexpr ole_uint128 pow10_u128(int n)
{
    ole_uint128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

constexpr ole_uint128 k_mantissa_limit = pow10_u128(ole_decimal::max_digits);  // 10^38

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void set_hr(std::uint32_t* hresult, std::uint32_t value)
{
    if (hresult) *hresult = value;
}

// A scanned number: value = (-1)^negative x digits x 10^exp10, digits without
// leading zeros ("" is zero).
struct scanned_number {
    std::string digits;
    long exp10 = 0;
    bool negative = false;
};

std::optional<scanned_number> scan_number(std::string_view s)
{
    scanned_number n;
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.negative = s[i++] == '-';
    bool any_digit = false;
    bool point = false;
    long fraction_digits = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (is_digit(c)) {
            any_digit = true;
            if (!(n.digits.empty() && c == '0')) n.digits += c;
            if (point) ++fraction_digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any_digit) return std::nullopt;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
        for (; i < s.size() && is_digit(s[i]); ++i)
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        if (exp_negative) exponent = -exponent;
    }
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i != s.size()) return std::nullopt;
    n.exp10 = exponent - fraction_digits;
    return n;
}

// A plain number as drivers write them: an optional '-', digits with at most
// one '.', at least one digit, nothing else, and at most `max_digits` digits
// in all. Its value is (-1)^negative x mantissa / 10^fraction_digits.
struct plain_number {
    ole_uint128 mantissa = 0;
    int fraction_digits = 0;
    bool negative = false;
};

std::optional<plain_number> scan_plain(std::string_view s, int max_digits)
{
    plain_number n;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        n.negative = true;
        ++i;
    }
    int digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (is_digit(c)) {
            if (++digits > max_digits) return std::nullopt;
            n.mantissa = n.mantissa * 10 + static_cast<unsigned>(c - '0');
            if (point) ++n.fraction_digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    return n;
}

// Drops the last `count` digits, rounding half to even. Returns the kept
// digits without leading zeros ("" is zero).
std::string round_off(const std::string& digits, std::size_t count)
{
    if (count == 0) return digits;
    if (count > digits.size()) return "";  // below half a unit: digits has no leading zero
    std::string kept = digits.substr(0, digits.size() - count);
    const std::string_view dropped(digits.data() + kept.size(), count);
    bool up = dropped[0] > '5';
    if (dropped[0] == '5') {
        const bool beyond_half = dropped.find_first_not_of('0', 1) != std::string_view::npos;
        const bool odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
        up = beyond_half || odd;
    }
    if (up) {
        std::size_t k = kept.size();
        while (k > 0 && kept[k - 1] == '9') kept[--k] = '0';
        if (k == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[k - 1];
    }
    return kept;
}

// The digits of the value at exactly `scale` fraction digits (rounded half to
// even when digits are dropped). Leading zeros removed.
std::string digits_at_scale(const scanned_number& n, long scale)
{
    if (n.digits.empty()) return "";
    const long shift = n.exp10 + scale;  // >= 0: append zeros; < 0: drop digits
    if (shift >= 0) return n.digits + std::string(static_cast<std::size_t>(shift), '0');
    return round_off(n.digits, static_cast<std::size_t>(-shift));
}

ole_uint128 to_u128(const std::string& digits)
{
    ole_uint128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

std::string u128_text(ole_uint128 v)
{
    if (v == 0) return "0";
    char buf[48];
    int n = 0;
    while (v != 0) {
        buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    std::string s;
    s.reserve(static_cast<std::size_t>(n));
    while (n > 0) s += buf[--n];
    return s;
}

double text_to_double(const std::string& text)
{
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return value;
}

}  // namespace

ole_decimal::ole_decimal(bool negative, int scale, ole_uint128 mantissa)
    : m_mantissa(mantissa), m_scale(static_cast<std::uint8_t>(scale)), m_negative(negative && mantissa != 0)
{
    TK_ASSERT(scale >= 0 && scale <= max_digits);
    TK_ASSERT(mantissa < k_mantissa_limit);
}

ole_decimal ole_decimal::from_int64(std::int64_t value) noexcept
{
    ole_decimal d;
    d.m_negative = value < 0;
    d.m_mantissa = value < 0 ? ole_uint128(0) - static_cast<ole_uint128>(static_cast<__int128>(value))
                             : static_cast<ole_uint128>(value);
    return d;
}

std::optional<ole_decimal> ole_decimal::parse(std::string_view text, std::uint32_t* hresult)
{
    set_hr(hresult, 0);
    // The usual form, read in one pass; every other form goes the general way.
    if (const auto plain = scan_plain(text, max_digits)) {
        ole_decimal d;
        d.m_mantissa = plain->mantissa;
        d.m_scale = static_cast<std::uint8_t>(plain->fraction_digits);
        d.m_negative = plain->negative && d.m_mantissa != 0;
        return d;
    }
    const auto n = scan_number(text);
    if (!n) {
        set_hr(hresult, OLE_E_TYPEMISMATCH);
        return std::nullopt;
    }
    // Natural scale (digits after the point), limited to 0..38.
    long scale = -n->exp10;
    if (scale < 0) scale = 0;
    if (scale > max_digits) scale = max_digits;
    std::string digits = digits_at_scale(*n, scale);
    // Too many significant digits: give up fraction digits, never integer ones.
    while (digits.size() > static_cast<std::size_t>(max_digits)) {
        const long excess = static_cast<long>(digits.size()) - max_digits;
        if (scale == 0) {
            set_hr(hresult, OLE_E_OVERFLOW);
            return std::nullopt;
        }
        const long drop = excess < scale ? excess : scale;
        scale -= drop;
        digits = digits_at_scale(*n, scale);
    }
    ole_decimal d;
    d.m_mantissa = to_u128(digits);
    d.m_scale = static_cast<std::uint8_t>(scale);
    d.m_negative = n->negative && d.m_mantissa != 0;
    return d;
}

std::string ole_decimal::to_string() const
{
    std::string s = u128_text(m_mantissa);
    if (m_scale > 0) {
        if (s.size() <= m_scale) s.insert(0, m_scale + 1 - s.size(), '0');
        s.insert(s.size() - m_scale, 1, '.');
    }
    if (m_negative && m_mantissa != 0) s.insert(0, 1, '-');
    return s;
}

double ole_decimal::to_double() const { return text_to_double(to_string()); }

std::optional<std::int32_t> ole_decimal::to_int32() const
{
    const ole_uint128 unit = pow10_u128(m_scale);
    ole_uint128 q = m_mantissa / unit;
    const ole_uint128 r = m_mantissa % unit;
    if (m_scale > 0) {
        const ole_uint128 half = unit / 2;
        if (r > half || (r == half && (q & 1) != 0)) ++q;
    }
    const ole_uint128 limit = m_negative ? ole_uint128(1) << 31 : (ole_uint128(1) << 31) - 1;
    if (q > limit) return std::nullopt;
    const std::int64_t v = static_cast<std::int64_t>(q);
    return static_cast<std::int32_t>(m_negative ? -v : v);
}

bool operator==(const ole_decimal& a, const ole_decimal& b) noexcept
{
    if (a.m_mantissa == 0 || b.m_mantissa == 0) return a.m_mantissa == b.m_mantissa;
    if (a.m_negative != b.m_negative) return false;
    // Bring both to the larger scale; values below 10^38 times 10^38 fit
    // only when compared carefully, so compare by division instead.
    const ole_decimal& lo = a.m_scale <= b.m_scale ? a : b;
    const ole_decimal& hi = a.m_scale <= b.m_scale ? b : a;
    const ole_uint128 unit = pow10_u128(hi.m_scale - lo.m_scale);
    return hi.m_mantissa % unit == 0 && hi.m_mantissa / unit == lo.m_mantissa;
}

std::optional<ole_currency> ole_currency::parse(std::string_view text, std::uint32_t* hresult)
{
    set_hr(hresult, 0);
    // The usual form, with at most 4 decimals and 14 digits (always in
    // range at 4 decimals), read in one pass; every other form goes the
    // general way.
    if (const auto plain = scan_plain(text, 14); plain && plain->fraction_digits <= 4) {
        const auto m = static_cast<std::int64_t>(plain->mantissa * pow10_u128(4 - plain->fraction_digits));
        ole_currency cy;
        cy.int64 = plain->negative ? -m : m;
        return cy;
    }
    const auto n = scan_number(text);
    if (!n) {
        set_hr(hresult, OLE_E_TYPEMISMATCH);
        return std::nullopt;
    }
    const std::string digits = digits_at_scale(*n, 4);
    const ole_uint128 limit = n->negative ? ole_uint128(1) << 63 : (ole_uint128(1) << 63) - 1;
    if (digits.size() > 20 || to_u128(digits) > limit) {
        set_hr(hresult, OLE_E_OVERFLOW);
        return std::nullopt;
    }
    const ole_uint128 m = to_u128(digits);
    ole_currency cy;
    cy.int64 = n->negative ? static_cast<std::int64_t>(ole_uint128(0) - m)
                           : static_cast<std::int64_t>(m);
    return cy;
}

std::string ole_currency::to_string() const
{
    const bool negative = int64 < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(int64) : static_cast<std::uint64_t>(int64);
    std::string s = negative ? "-" : "";
    s += std::to_string(magnitude / 10000);
    std::string fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) s += '.' + fraction;
    return s;
}

double ole_currency::to_double() const { return text_to_double(to_string()); }
