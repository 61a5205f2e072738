// MySQL text rules: column types, value and default literals, escaped names,
// result cells back to values.
#include "SQL/sql_util.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "OLE/ole_date.h"
#include "OLE/ole_numtext.h"
#include "OLE/ole_ptr.h"
#include "SQL/sql_bulk.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_modern.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "UDB/udb_db.h"
#include "UDB/udb_rec.h"
#include "UDB/udb_sche.h"

namespace {

const char* const empty_literal = "\"\"";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) noexcept { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_binary_kind(ole_vartype vt) noexcept
{
    return vt == VT_BLOB || vt == VT_BLOB_OBJECT || vt == VT_BYTE_ARRAY;
}

// Appends the text with a backslash before every backslash and single quote.
// A NUL byte becomes \0 (a raw NUL cuts statements and upsets the client) and
// a carriage return \r (the client drops a raw one before a line feed).
void append_escaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        if (c == '\0') {
            out += "\\0";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    append_escaped(out, text);
    out += '\'';
    return out;
}

// A bare number MySQL reads as one literal: optional sign, digits with at
// most one '.', optional exponent. Anything else would leave the literal.
bool is_number_literal(std::string_view t) noexcept
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (is_digit(t[i]))
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        for (; i < t.size() && is_digit(t[i]); ++i) ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == t.size();
}

// The number test of binary texts: a hexadecimal constant 0x.. or decimal
// digits.
bool is_blob_number(std::string_view t) noexcept
{
    if (t.size() < 2 || !is_digit(t[0])) return false;
    const bool hex = t[1] == 'x' || t[1] == 'X';
    if (hex) {
        if (t[0] != '0') return false;
    } else if (!is_digit(t[1])) {
        return false;
    }
    for (std::size_t i = 2; i < t.size(); ++i)
        if (hex ? !is_hex_digit(t[i]) : !is_digit(t[i])) return false;
    return true;
}

std::string binary_literal(const std::string& text)
{
    tk_trace(1, "GOT BLOB");
    if (text.size() == 1) return quoted(text);
    ole_guid_extractor guid(text);
    if (guid.found()) {
        const std::string digits = guid.hex_digits();
        bool all_hex = digits.size() == 32;
        for (char c : digits) all_hex = all_hex && is_hex_digit(c);
        if (all_hex) {
            tk_trace(1, "BLOB IS AN GUID");
            return "0x" + digits;
        }
    }
    if (is_blob_number(text)) {
        tk_trace(1, "BLOB IS VALID");
        return text;
    }
    return quoted(text);
}

// A byte array's literal: "0x" and two hexadecimal digits for every byte of
// the whole value (to_string stops at its display cap); the empty value is
// the empty string literal, so that it arrives empty rather than NULL.
std::string bytes_literal(const std::vector<std::uint8_t>& bytes)
{
    tk_trace(1, "bytes_literal(%d bytes)", static_cast<int>(bytes.size()));
    if (bytes.empty()) return empty_literal;
    std::string s(2 + 2 * bytes.size() + 1, '\0');
    s[0] = '0';
    s[1] = 'x';
    tk_to_hex(bytes.size(), bytes.data(), s.data() + 2);
    s.pop_back();  // the terminating zero
    return s;
}

// Whether a server reading `text` as a double gets `value` back; for a
// single-precision value, a double no larger than FLT_MAX (a FLOAT column
// refuses more) that rounds to the same float.
bool reads_back(const std::string& text, double value, bool single)
{
    double d = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (!single) return d == value;
    return std::fabs(d) <= FLT_MAX && static_cast<float>(d) == static_cast<float>(value);
}

std::string shortest_text(double value, bool single)
{
    char buf[64];
    const auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value))
                          : std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// The literal of a float or double value: the classic exponent text (as
// to_string renders it) wherever it gives the value back exactly, otherwise
// the shortest text that does (std::to_chars), or for a float whose shortest
// text reads beyond FLT_MAX the digits of its exact double. Statements for
// today's servers (`shortest`) take the shortest text first: the same value
// in fewer bytes. Infinity and NaN have none.
std::optional<std::string> real_literal(double value, bool single, bool shortest = false)
{
    if (!std::isfinite(value)) return std::nullopt;
    std::string text;
    if (!shortest) {
        text = ole_format_exp(value, single ? 6 : 15);
        if (reads_back(text, value, single)) return text;
    }
    text = shortest_text(value, single);
    if (reads_back(text, value, single)) return text;
    return shortest_text(value, false);
}

bool is_real_kind(ole_vartype vt) noexcept { return vt == VT_R4 || vt == VT_R8; }

// atol then ltoa with a 32-bit long: the text survives only when it is the
// canonical rendering of a value in the signed 32-bit range.
bool is_canonical_long(const std::string& text)
{
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return std::to_string(v) == text;
}

// The 64-bit counterpart: the canonical rendering of a value of the signed
// (or unsigned) 64-bit range.
bool is_canonical_64(const std::string& text, bool is_unsigned)
{
    if (is_unsigned) {
        std::uint64_t v = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
        return error == std::errc() && end == text.data() + text.size() && std::to_string(v) == text;
    }
    std::int64_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    return error == std::errc() && end == text.data() + text.size() && std::to_string(v) == text;
}

bool is_real_default(const std::string& text)
{
    if (std::atof(text.c_str()) != 0.0) return true;
    if (text == "0") return true;
    for (char c : text)
        if (std::strchr("eE-+.,0", c) == nullptr || c == '\0') return false;
    return true;
}

bool is_integer_default_kind(ole_vartype vt) noexcept
{
    switch (vt) {
    case VT_I2: case VT_I4: case VT_BOOL: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

std::string sized_type(std::uint32_t size, const char* var_or_tiny, const char* normal,
                       const char* medium, const char* large, bool is_text)
{
    if (size == 0 || size > 0xFFFFFFu) return large;
    if (size <= 255) return is_text ? std::string(var_or_tiny) + "(" + std::to_string(size) + ")"
                                    : std::string(var_or_tiny);
    if (size <= 65535) return normal;
    return medium;
}

// A date/time value of a column typed from the source's type on today's
// servers: the whole value with its fraction, cut to the column's digits.
std::optional<std::string> modern_time_literal(const udb_field& value, const t_ftd& field)
{
    const std::string& s = field.src_type;
    const ole_vartype vt = value.vartype();
    if (s.empty()) {
        // A column read back from the server (direct conversion): its kind
        // says date/time, its fraction digits are the server's to keep (6 at
        // most); the value's own text keeps what its kind would round.
        if (field.vartype != VT_DATE) return std::nullopt;
        if (vt == VT_DATE && !value.exact.empty()) return quoted(sql_fit_time_text(value.exact, 6));
        if (vt == VT_BSTR && !value.bstr().empty()) return quoted(sql_fit_time_text(value.bstr(), 6));
        return std::nullopt;
    }
    if (vt == VT_DATE && (s == "datetime" || s == "smalldatetime")) {
        const int fraction = s == "datetime" ? 3 : 0;
        if (!value.exact.empty()) return quoted(sql_fit_time_text(value.exact, fraction));
        const ole_systemtime& t = value.date_store();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, t.milliseconds);
        return quoted(sql_fit_time_text(buf, fraction));
    }
    if (vt == VT_BSTR && !value.bstr().empty() && (s == "date" || s == "time" || s == "datetime2")) {
        const int fraction = field.src_scale < 0 ? 6 : std::min<int>(field.src_scale, 6);
        return quoted(sql_fit_time_text(value.bstr(), fraction));
    }
    return std::nullopt;
}

}  // namespace

ole_vartype kind_of_mysql_type(int type, unsigned int flags) noexcept
{
    const bool is_unsigned = (flags & sql_flag_unsigned) != 0;
    switch (type) {
    case 0: return VT_DECIMAL;
    case 1: return is_unsigned ? VT_UI1 : VT_I1;
    case 2: return is_unsigned ? VT_UI2 : VT_I2;
    case 3: return is_unsigned ? VT_UI4 : VT_I4;
    case 4: return VT_R4;
    case 5: return VT_R8;
    case 6: return VT_BSTR;
    case 7: case 10: case 11: case 12: return VT_DATE;
    case 8: return is_unsigned ? VT_UI8 : VT_I8;
    case 9: return VT_I4;
    case 13: return VT_UI2;
    default: break;
    }
    if (type >= 249 && type <= 252) return VT_BLOB;
    return VT_BSTR;
}

std::string get_native_type(ole_vartype vartype, std::uint32_t size, std::int32_t detail)
{
    tk_trace(1, "get_native_type(%d,%d,%d)", vartype, static_cast<int>(size), detail);
    switch (vartype) {
    case VT_I2: return "SMALLINT";
    case VT_I4: case VT_INT: return "INT";
    case VT_R4: return "FLOAT";
    case VT_R8: return "DOUBLE";
    case VT_CY: return "DECIMAL(19,4)";
    case VT_DATE:
        switch (detail) {
        case 0: return "CHAR(19)";
        case 1: return "DATETIME";
        case 2: return "DATE";
        case 3: return "TIME";
        default: TK_ASSERT(false);
        }
        break;
    case VT_BSTR:
        tk_trace(1, "process as text");
        return sized_type(size, "VARCHAR", "TEXT", "MEDIUMTEXT", "LONGTEXT", true);
    case VT_BOOL:
        return sql_engine::instance().version() >= sql_ver_bool_tinyint ? "TINYINT(1)" : "BIT";
    case VT_DECIMAL: {
        const int precision = (detail >> 8) & 0xFF;
        const int scale = detail & 0xFF;
        tk_trace(1, "Scale/precision for decimal column: (%d, %d)", scale, precision);
        if (precision == 0) return "DOUBLE";
        return "DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    }
    case VT_I1: return "TINYINT";
    case VT_UI1: return "TINYINT UNSIGNED";
    case VT_UI2: return "SMALLINT UNSIGNED";
    case VT_UI4: case VT_UINT: return "INT UNSIGNED";
    case VT_I8: return "BIGINT";
    case VT_UI8: return "BIGINT UNSIGNED";
    case VT_BLOB:
        tk_trace(1, "process as blob");
        return sized_type(size, "TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB", false);
    default:
        break;
    }
    TK_ASSERT(false);
    return {};
}

std::string to_mysql_str(const std::string& text, ole_vartype vartype)
{
    tk_trace(1, "to_mysql_str(%s)", text.c_str());
    if (text.empty()) return empty_literal;
    if (vartype == VT_DATE) return quoted(ole_date(text).to_string());
    if (is_binary_kind(vartype)) return binary_literal(text);
    if (is_quoted_vartype(vartype)) return quoted(text);
    // Numbers go bare; a text that is no number is quoted so that it can
    // never leave its literal.
    if (is_number_literal(text)) return text;
    return quoted(text);
}

std::string make_mysql_def_val(const t_ftd& field)
{
    const std::string text = field.default_value.to_string();
    tk_trace(1, "make_mysql_def_val(%d,%s)", field.vartype, text.c_str());
    const ole_vartype vt = field.vartype;
    // An empty string is a default of its own (DEFAULT ""), not none.
    if (text.empty() && !(vt == VT_BSTR && field.default_value.vartype() == VT_BSTR)) {
        tk_trace(1, "Got empty def value");
        return {};
    }
    if (vt == VT_BSTR) {
        tk_trace(1, "Got BSTR def value: %s", text.c_str());
        return to_mysql_str(text, VT_BSTR);
    }
    if (is_integer_default_kind(vt)) {
        if (!is_canonical_long(text)) return {};
        tk_trace(1, "Int/long default value is correct");
        return text;
    }
    if (vt == VT_I8 || vt == VT_UI8) {
        if (!is_canonical_64(text, vt == VT_UI8)) return {};
        tk_trace(1, "Int/long default value is correct");
        return text;
    }
    if (is_real_kind(field.default_value.vartype())) {
        const ole_variant& v = field.default_value;
        return real_literal(v.to_double(), v.vartype() == VT_R4).value_or(std::string());
    }
    if (vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DECIMAL) {
        // The text goes bare into the statement: it must be a number too.
        if (is_real_default(text) && is_number_literal(text)) return text;
        return {};
    }
    if (vt == VT_DATE) {
        tk_trace(1, "Got DATE def value");
        const std::string canonical = ole_date(text).to_string();
        tk_trace(1, "After canonization: %s", canonical.c_str());
        if (canonical.empty()) return {};
        return "\"" + canonical + "\"";
    }
    return {};
}

std::string get_fld_append_str(const udb_field& value, const t_ftd& field)
{
    tk_trace(1, "get_fld_append_str");
    // The destination computes a generated column from the row's other
    // values; DEFAULT is the one value it takes there.
    if (field.generated) return "DEFAULT";
    if (udb_custom_conversion::is_acceptable2(value)) return udb_custom_conversion::handle2(value);
    const ole_vartype vt = value.vartype();
    const bool modern = sql_engine::exists() && sql_engine::instance().modern();
    if (modern)
        if (std::optional<std::string> time = modern_time_literal(value, field)) return *time;
    std::string literal;
    if (vt == VT_BYTE_ARRAY) {
        literal = bytes_literal(value.bytes());
    } else if (is_real_kind(vt)) {
        const std::optional<std::string> real = real_literal(value.to_double(), vt == VT_R4, modern);
        if (!real)
            throw sql_value_exception("The value " + value.to_string() + " of column '" + field.name +
                                      "' cannot be written: MySQL stores no infinity or NaN.");
        literal = *real;
    } else {
        literal = to_mysql_str(value.to_string(), vt);
    }
    tk_trace(1, "Got field: %s", literal.c_str());
    bool is_null;
    if (vt == VT_EMPTY || vt == VT_NULL)
        is_null = true;
    else if (vt == VT_BSTR || vt == VT_BLOB || vt == VT_BYTE_ARRAY)
        is_null = false;
    else
        is_null = literal == empty_literal;
    if (!is_null) return literal;
    tk_trace(1, "Put NULL-field");
    if (field.not_null) return to_mysql_str(field.default_value.to_string(), field.vartype);
    return "NULL";
}

namespace {

// The bytes a string literal writes escaped (see append_escaped); a LOAD
// DATA field escapes line feed and tab too.
struct escape_table {
    bool literal[256] = {};
    bool load[256] = {};
    constexpr escape_table()
    {
        for (unsigned char c : {'\0', '\r', '\\', '\''}) literal[c] = load[c] = true;
        load[static_cast<unsigned char>('\n')] = load[static_cast<unsigned char>('\t')] = true;
    }
};
constexpr escape_table escapes;

// Appends the bytes with the escapes of the form, each run of bytes that
// needs none at once.
void append_field_bytes(std::string& out, const char* p, std::size_t n, bool load)
{
    const bool* escaped = load ? escapes.load : escapes.literal;
    const char* const end = p + n;
    while (p < end) {
        const char* run = p;
        while (p < end && !escaped[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        switch (*p) {
        case '\0': out += "\\0"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            out += '\\';
            out += *p;
        }
        ++p;
    }
}

// Whether a text value of the column may be written as a date/time literal
// on today's servers (modern_time_literal): such values take the general way.
bool may_be_time_text(const t_ftd& field) noexcept
{
    const std::string& s = field.src_type;
    return field.vartype == VT_DATE || s == "date" || s == "time" || s == "datetime2";
}

}  // namespace

bool sql_append_value(const udb_field& value, const t_ftd& field, sql_value_form form, std::string& out,
                      std::string& scratch)
{
    const bool load = form == sql_value_form::load_data;
    if (!field.generated && !udb_custom_conversion::is_acceptable2(value)) {
        char buf[64];
        if (const char* end = value.integer_text(buf)) {
            out.append(buf, static_cast<std::size_t>(end - buf));
            return true;
        }
        const bool modern = sql_engine::exists() && sql_engine::instance().modern();
        switch (value.vartype()) {
        case VT_EMPTY:
        case VT_NULL:
            if (field.not_null) break;
            out += load ? "\\N" : "NULL";
            return true;
        case VT_BSTR: {
            if (modern && may_be_time_text(field)) break;
            const std::string& text = value.bstr();
            if (text.empty()) {
                out += load ? "''" : empty_literal;
                return true;
            }
            out += '\'';
            append_field_bytes(out, text.data(), text.size(), load);
            out += '\'';
            return true;
        }
        case VT_BYTE_ARRAY: {
            const std::vector<std::uint8_t>& bytes = value.bytes();
            if (bytes.empty()) {
                out += load ? "''" : empty_literal;
            } else if (load) {
                out += '\'';
                append_field_bytes(out, reinterpret_cast<const char*>(bytes.data()), bytes.size(), true);
                out += '\'';
            } else {
                const std::size_t at = out.size();
                out.resize(at + 2 + 2 * bytes.size() + 1);
                out[at] = '0';
                out[at + 1] = 'x';
                tk_to_hex(bytes.size(), bytes.data(), out.data() + at + 2);
                out.pop_back();  // the terminating zero
            }
            return true;
        }
        case VT_R4:
        case VT_R8: {
            // real_literal's shortest text, without its strings.
            const double d = value.to_double();
            if (!modern || !std::isfinite(d)) break;
            const bool single = value.vartype() == VT_R4;
            auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                            : std::to_chars(buf, buf + sizeof buf, d);
            double back = 0.0;
            const auto [stop, error] = std::from_chars(buf, r.ptr, back);
            const bool exact = error == std::errc() && stop == r.ptr &&
                               (single ? std::fabs(back) <= FLT_MAX && static_cast<float>(back) == static_cast<float>(d)
                                       : back == d);
            if (!exact) r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, static_cast<std::size_t>(r.ptr - buf));
            return true;
        }
        default: break;
        }
    }
    scratch = get_fld_append_str(value, field);
    if (!load) {
        out += scratch;
        return true;
    }
    return sql_load_data_field(scratch, out);
}

bool sql_is_large(const udb_field& value, const t_ftd& field)
{
    const ole_vartype vt = value.vartype();
    if (vt == VT_BYTE_ARRAY) {
        if (value.bytes().size() < sql_large_value) return false;
    } else if (vt == VT_BSTR) {
        if (value.bstr().size() < sql_large_value) return false;
    } else {
        return false;
    }
    // The forms get_fld_append_str takes before the plain one.
    if (field.generated || udb_custom_conversion::is_acceptable2(value)) return false;
    if (sql_engine::exists() && sql_engine::instance().modern() && modern_time_literal(value, field)) return false;
    return true;
}

std::string get_safe_name_for_dump(const std::string& name)
{
    tk_trace(1, "get_safe_name_for_dump(%s)", name.c_str());
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"' || c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

ole_variant get_variant(int mysql_type, unsigned long length, unsigned int flags, const char* data)
{
    tk_trace(1, "get_variant(2), type=%d, lenght=%d", mysql_type, static_cast<int>(length));
    if (data == nullptr) {
        tk_trace(1, "process NULL-values");
        return ole_variant();
    }
    if (mysql_type >= 249 && mysql_type <= 252) {
        if (flags & sql_flag_binary) {
            tk_trace(1, "Extract BINARY value");
            return ole_variant(static_cast<std::size_t>(length), data);
        }
        tk_trace(1, "Extract TEXT value");
        return ole_variant(std::string_view(data, length));
    }
    const ole_vartype kind = kind_of_mysql_type(mysql_type, flags);
    // The whole cell, NUL bytes included (text written with \0 reads back so).
    return ole_variant::from_string(std::string_view(data, length), kind);
}

ole_variant get_variant(ole_vartype vartype, const char* text)
{
    tk_trace(1, "get_variant(1)");
    if (text == nullptr) return ole_variant();
    tk_trace(1, "Type=%d, src=%s", vartype, text);
    return ole_variant::from_string(text, vartype);
}

std::string sql_quote_name(const std::string& name)
{
    std::string out = "`";
    for (char c : name) out += c == '`' ? std::string("``") : std::string(1, c);
    return out + "`";
}

std::string sql_string_literal(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\':
        case '\'':
            out += '\\';
            out += c;
            break;
        default: out += c; break;
        }
    }
    return out + "'";
}
