// ole_variant text conversions: to_string (value to text) and from_string
// (text and a requested kind to value).
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "OLE/ole_date.h"
#include "OLE/ole_numtext.h"
#include "OLE/ole_var.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"

namespace {

// Renders the bytes as "0x" followed by two hex digits per byte, and an empty array as empty text.
// The buffer holds the prefix, the digits and the terminating zero that tk_to_hex writes, so two
// bytes need 2 + 4 + 1 = 7 chars before the zero is dropped.
std::string array_text(const std::vector<std::uint8_t>& bytes)
{
    std::size_t n = bytes.size();
    if (n == 0) return "";
    // A longer array renders only its first ole_max_rendered_bytes bytes.
    if (n > ole_max_rendered_bytes) n = ole_max_rendered_bytes;
    std::string s(2 + 2 * n + 1, '\0');
    s[0] = '0';
    s[1] = 'x';
    tk_to_hex(n, bytes.data(), s.data() + 2);
    s.pop_back();  // the terminating zero
    return s;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // not a hex digit: the byte's value is not defined by the format
}

// Every comma becomes a point, so "3,5" reads as 3.5, and "1,000.5" turns into "1.000.5".
std::string commas_to_points(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    return s;
}

// The text with commas as points; the text itself (no copy) when it has none.
std::string_view with_points(std::string_view text, std::string& buffer)
{
    if (text.find(',') == std::string_view::npos) return text;
    buffer = commas_to_points(text);
    return buffer;
}

// The nearest float, as reading the text as a float would give it: a value
// beyond FLT_MAX but closer to it than the overflow threshold (FLT_MAX plus
// half a unit in the last place) is FLT_MAX ("3.40282347e+38", the text of
// FLT_MAX, reads above it as a double); beyond the threshold, infinity.
float double_to_float(double d)
{
    // The threshold is (2 - 2^-24) * 2^127, which is 2^128 - 2^103. That is FLT_MAX (2^128 -
    // 2^104) plus 2^103, half a unit in its last place. A value exactly at the threshold also
    // gives infinity.
    static const double overflow = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
    if (d >= overflow) return HUGE_VALF;
    if (d <= -overflow) return -HUGE_VALF;
    if (d > FLT_MAX) return FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(d);
}

// An odd length is refused before the prefix is looked at, and since "0x" is two chars the parity
// is the same either way. "0x0aFF" gives start 2 and two bytes, 0x0A and 0xFF.
ole_variant blob_from_hex(std::string_view text)
{
    if (text.size() % 2 != 0) {
        tk_trace(2, "Incorrect BLOB (size is odd)");
        return ole_variant();
    }
    std::size_t start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    ole_variant v;
    v.allocate_safe_array((text.size() - start) / 2);
    std::vector<std::uint8_t>& bytes = v.bytes();
    // Stepping by two while i + 1 < size reads only whole digit pairs; k indexes the allocated
    // bytes.
    for (std::size_t i = start, k = 0; i + 1 < text.size(); i += 2, ++k)
        bytes[k] = static_cast<std::uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
    return v;
}

}  // namespace

// Each kind has its own text form, and a kind not listed gives empty text. buf's 32 chars hold any
// 64-bit integer, whose text is at most 20 digits plus a sign.
std::string ole_variant::to_string() const
{
    tk_trace(1, "ole_variant::to_string (vt=%08X)", static_cast<unsigned>(m_vt));
    char buf[32];
    switch (m_vt) {
    case VT_BYTE_ARRAY:
        tk_trace(1, "Converting VT_ARRAY");
        return array_text(m_array);
    case VT_DECIMAL:
        tk_trace(1, "Converting VT_DECIMAL");
        return m_dec.to_string();
    case VT_DATE:
        tk_trace(1, "Converting VT_DATE");
        return ole_date(m_date).to_string();
    case VT_CY:
        tk_trace(1, "Converting VT_CY");
        return ole_currency{m_int}.to_string();
    case VT_BSTR: return m_bstr;  // every byte, NUL bytes included
    case VT_BOOL:
        tk_trace(1, "to_string - bool: %d", static_cast<int>(m_int));
        // Only -1 counts as true; any other stored value renders as "0".
        return m_int == -1 ? "1" : "0";
    case VT_I2:
    case VT_I1:
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    // All six small integer kinds keep their value in m_int, so one conversion serves them.
    case VT_UI4: return std::string(buf, std::to_chars(buf, buf + sizeof buf, m_int).ptr);
    case VT_R4: return ole_format_exp(m_real, 6);
    case VT_R8: return ole_format_exp(m_real, 15);
    case VT_I8: return std::string(buf, std::to_chars(buf, buf + sizeof buf, m_hyper).ptr);
    case VT_UI8: return std::string(buf, std::to_chars(buf, buf + sizeof buf, m_uhyper).ptr);
    default: return "";
    }
}

// Writes the integer's digits into the caller's buffer with no terminator and returns the end of
// what it wrote, or nullptr for a kind without an integer form. The caller must supply at least 24
// bytes.
char* ole_variant::integer_text(char* buf) const noexcept
{
    constexpr int room = 24;
    switch (m_vt) {
    case VT_BOOL: *buf = m_int == -1 ? '1' : '0'; return buf + 1;
    case VT_I2:
    case VT_I1:
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: return std::to_chars(buf, buf + room, m_int).ptr;
    case VT_I8: return std::to_chars(buf, buf + room, m_hyper).ptr;
    case VT_UI8: return std::to_chars(buf, buf + room, m_uhyper).ptr;
    default: return nullptr;
    }
}

ole_variant ole_variant::from_string(std::string_view text, ole_vartype vartype)
{
    if (tk_trace_on())
        tk_trace(1, "ole_variant::from_string('%s', 0x%08X)", std::string(text).c_str(),
                 static_cast<unsigned>(vartype));
    // An empty text gives an empty variant for every kind but VT_BSTR, where an empty string is a
    // value.
    if (text.empty() && vartype != VT_BSTR) return ole_variant();
    switch (vartype) {
    // The narrowing casts wrap rather than fail: VT_I1 from "300" becomes 44.
    case VT_I2: return ole_variant(static_cast<short>(ole_atoi(text)));
    case VT_I4: return ole_variant(static_cast<int>(ole_atoi(text)));
    case VT_I1: return ole_variant(static_cast<signed char>(ole_atoi(text)));
    case VT_UI1: return ole_variant(static_cast<unsigned char>(ole_atoi(text)));
    case VT_UI2: return ole_variant(static_cast<unsigned short>(ole_atoi(text)));
    case VT_UI4: return ole_variant(static_cast<unsigned int>(ole_scan_u32(text)));
    case VT_I8: return ole_variant(static_cast<long long>(ole_atoi64(text)));
    case VT_UI8: return ole_variant(static_cast<unsigned long long>(ole_scan_u64(text)));
    // The text is read as a double and narrowed through double_to_float, so the text of FLT_MAX
    // stays finite.
    case VT_R4: return ole_variant(double_to_float(ole_atof(commas_to_points(text))));
    case VT_R8: return ole_variant(ole_atof(commas_to_points(text)));
    case VT_CY: {
        tk_trace(1, "GOT VT_CY");
        std::uint32_t hr = 0;
        std::string buffer;
        // buffer lives in this scope because with_points may return a view into it.
        const auto cy = ole_currency::parse(with_points(text, buffer), &hr);
        // A failed parse traces the status code and yields an empty variant.
        if (!cy) {
            tk_trace(3, "VarCyFromStr failed: %08X", hr);
            return ole_variant();
        }
        return ole_variant(*cy);
    }
    case VT_DECIMAL: {
        tk_trace(1, "GOT VT_DECIMAL");
        std::uint32_t hr = 0;
        std::string buffer;
        const auto dec = ole_decimal::parse(with_points(text, buffer), &hr);
        if (!dec) {
            tk_trace(3, "VarDecFromStr failed: %08X", hr);
            return ole_variant();
        }
        return ole_variant(*dec);
    }
    case VT_DATE: {
        tk_trace(1, "GOT VT_DATE");
        const ole_date date(text);
        // Text that is not a valid date yields an empty variant rather than an exception.
        if (!date.is_valid()) return ole_variant();
        return ole_variant(date.time());
    }
    case VT_BOOL:
        // The words are matched without regard to case. Any other text is read as a number, true
        // when nonzero, so "2" is true.
        if (tk_iequal(text, "yes") || tk_iequal(text, "true")) return ole_variant(true);
        if (tk_iequal(text, "no") || tk_iequal(text, "false")) return ole_variant(false);
        return ole_variant(ole_atoi(text) != 0);
    case VT_BLOB:
    case VT_BYTE_ARRAY: return blob_from_hex(text);
    case VT_BSTR: {
        ole_variant v;
        // Unlike the other kinds, VT_BSTR keeps the text as given, empty included.
        v.attach_string(text);
        tk_trace(1, "VariantChangeType succeeded");
        return v;
    }
    default:
        // No other kind has a text form this value layer converts from.
        throw ole_type_exception();
    }
}
