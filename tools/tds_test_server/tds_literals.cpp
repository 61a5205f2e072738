// Literal conversion (see tds_literals.h).
#include "tds_literals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tds_json.h"
#include "tds_text.h"

namespace tds {
namespace {

std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

int128 pow10_128(int n)
{
    int128 v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// Parses a decimal number into an integer scaled by 10^scale, rounding half
// away from zero. Accepts a sign, digits, a point and an exponent.
bool parse_scaled(const std::string& in, int scale, int128& out)
{
    const std::string s = trim(in);
    if (s.empty()) return false;
    if (s.find_first_of("eE") != std::string::npos) {
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        if (*end || !std::isfinite(d) || std::fabs(d) > 1e37) return false;
        const long double scaled = static_cast<long double>(d) * std::pow(10.0L, scale);
        out = static_cast<int128>(scaled < 0 ? scaled - 0.5L : scaled + 0.5L);
        return true;
    }
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    std::string whole, frac;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' && !point) {
            point = true;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        } else {
            (point ? frac : whole) += c;
        }
    }
    if (whole.empty() && frac.empty()) return false;
    const bool round_up = frac.size() > static_cast<size_t>(scale) && frac[static_cast<size_t>(scale)] >= '5';
    frac.resize(static_cast<size_t>(scale), '0');
    const std::string all = whole + frac;
    size_t first = all.find_first_not_of('0');
    if (first != std::string::npos && all.size() - first > 38) return false;
    int128 v = 0;
    for (char c : all) v = v * 10 + (c - '0');
    if (round_up) v += 1;
    out = neg ? -v : v;
    return true;
}

int nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Hex digits to bytes; an odd count reads as if led by a 0 (large image
// literals of test scripts go through here, so no copy and no strtol).
bool parse_hex(const std::string& digits, std::string& out)
{
    out.clear();
    out.reserve((digits.size() + 1) / 2);
    size_t k = 0;
    if (digits.size() % 2) out += static_cast<char>(nibble(digits[k++]));
    for (; k + 1 < digits.size(); k += 2) out += static_cast<char>(nibble(digits[k]) * 16 + nibble(digits[k + 1]));
    return true;
}

int month_from_name(const std::string& w)
{
    static constexpr const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    if (w.size() < 3) return 0;
    for (int k = 0; k < 12; ++k)
        if (ci_equal(w.substr(0, 3), names[k])) return k + 1;
    return 0;
}

struct parsed_dt {
    bool has_date = false;
    int64_t y = 1900;
    int mo = 1, d = 1;
    int64_t ticks = 0;  // 100 ns since midnight
    bool has_offset = false;
    int offset = 0;     // minutes
};

int64_t expand_year(int64_t y, size_t digits) { return digits <= 2 ? (y < 50 ? 2000 + y : 1900 + y) : y; }

bool parse_time(const std::string& s, size_t& i, parsed_dt& r)
{
    auto num = [&](int& v, size_t maxd) {
        size_t b = i;
        v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - b < maxd) v = v * 10 + (s[i++] - '0');
        return i > b;
    };
    int h = 0, m = 0, sec = 0;
    if (!num(h, 2) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!num(m, 2)) return false;
    int64_t frac = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!num(sec, 2)) return false;
        if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
            const bool ms = s[i] == ':';
            ++i;
            size_t b = i;
            int64_t f = 0;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                if (i - b < 7) f = f * 10 + (s[i] - '0');
                ++i;
            }
            size_t n = i - b;
            if (ms) {
                frac = f * 10000;  // milliseconds
            } else {
                for (size_t k = n < 7 ? n : 7; k < 7; ++k) f *= 10;
                frac = f;
            }
        }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i + 1 < s.size() && (ci_equal(s.substr(i, 2), "AM") || ci_equal(s.substr(i, 2), "PM"))) {
        const bool pm = ci_equal(s.substr(i, 2), "PM");
        if (h > 12) return false;
        if (h == 12) h = 0;
        if (pm) h += 12;
        i += 2;
    }
    if (h > 23 || m > 59 || sec > 59) return false;
    r.ticks = ((h * 60LL + m) * 60 + sec) * 10000000LL + frac;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == 'Z' || s[i] == 'z')) {
        r.has_offset = true;
        if (s[i] == 'Z' || s[i] == 'z') {
            ++i;
        } else {
            const int sign = s[i++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!num(oh, 2) || i >= s.size() || s[i] != ':') return false;
            ++i;
            if (!num(om, 2) || oh > 14 || om > 59) return false;
            r.offset = sign * (oh * 60 + om);
        }
    }
    return true;
}

bool parse_date_text(const std::string& in, date_order order, parsed_dt& r)
{
    const std::string s = trim(in);
    size_t i = 0;
    auto digits_run = [&](size_t at) {
        size_t k = at;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
        return k - at;
    };
    if (s.empty()) return false;
    const size_t d0 = digits_run(0);
    if (d0 > 0 && d0 <= 2 && d0 < s.size() && s[d0] == ':') {  // time only
        if (!parse_time(s, i, r)) return false;
        return i == s.size();
    }
    if (d0 == 8 && (s.size() == 8 || s[8] == ' ' || s[8] == 'T')) {  // YYYYMMDD
        r.y = std::atoi(s.substr(0, 4).c_str());
        r.mo = std::atoi(s.substr(4, 2).c_str());
        r.d = std::atoi(s.substr(6, 2).c_str());
        i = 8;
    } else if (d0 > 0) {
        int64_t g[3];
        size_t len[3];
        char sep = 0;
        for (int k = 0; k < 3; ++k) {
            len[k] = digits_run(i);
            if (len[k] == 0) {
                // D Mon YYYY is not supported in numeric form; fall through to failure.
                return false;
            }
            g[k] = std::atoll(s.substr(i, len[k]).c_str());
            i += len[k];
            if (k < 2) {
                if (i >= s.size() || (s[i] != '/' && s[i] != '-' && s[i] != '.')) return false;
                if (sep && s[i] != sep) return false;
                sep = s[i++];
            }
        }
        if (len[0] == 4) {
            r.y = g[0];
            if (order == date_order::ydm) r.d = static_cast<int>(g[1]), r.mo = static_cast<int>(g[2]);
            else r.mo = static_cast<int>(g[1]), r.d = static_cast<int>(g[2]);
        } else {
            int64_t y = 0, m = 0, d = 0;
            size_t ylen = 0;
            switch (order) {
            case date_order::mdy: m = g[0], d = g[1], y = g[2], ylen = len[2]; break;
            case date_order::dmy: d = g[0], m = g[1], y = g[2], ylen = len[2]; break;
            case date_order::ymd: y = g[0], m = g[1], d = g[2], ylen = len[0]; break;
            case date_order::ydm: y = g[0], d = g[1], m = g[2], ylen = len[0]; break;
            case date_order::myd: m = g[0], y = g[1], d = g[2], ylen = len[1]; break;
            case date_order::dym: d = g[0], y = g[1], m = g[2], ylen = len[1]; break;
            }
            r.y = expand_year(y, ylen);
            r.mo = static_cast<int>(m);
            r.d = static_cast<int>(d);
        }
    } else {  // Mon DD YYYY
        size_t k = 0;
        while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
        r.mo = month_from_name(s.substr(0, k));
        if (!r.mo) return false;
        i = k;
        while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
        size_t dl = digits_run(i);
        if (!dl) return false;
        r.d = std::atoi(s.substr(i, dl).c_str());
        i += dl;
        while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
        size_t yl = digits_run(i);
        if (!yl) return false;
        r.y = expand_year(std::atoll(s.substr(i, yl).c_str()), yl);
        i += yl;
    }
    r.has_date = true;
    static constexpr int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (r.y < 1 || r.y > 9999 || r.mo < 1 || r.mo > 12 || r.d < 1 || r.d > mdays[r.mo - 1]) return false;
    const bool leap = (r.y % 4 == 0 && r.y % 100 != 0) || r.y % 400 == 0;
    if (r.mo == 2 && r.d == 29 && !leap) return false;
    if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) {
        ++i;
        while (i < s.size() && s[i] == ' ') ++i;
        if (i < s.size() && !parse_time(s, i, r)) return false;
    }
    return i == s.size();
}

bool to_date_cell(const std::string& text, const type_desc& t, date_order order, cell& c)
{
    parsed_dt p;
    if (!parse_date_text(text, order, p)) return false;
    int64_t days = days_from_civil(p.y, static_cast<unsigned>(p.mo), static_cast<unsigned>(p.d));
    int64_t units = 0;
    switch (t.t) {
    case sql_type::datetime: {
        if (p.y < 1753) return false;
        units = (p.ticks * 3 + 50000) / 100000;  // 1/300 s, rounded
        if (units >= 300LL * 86400) units -= 300LL * 86400, ++days;
        break;
    }
    case sql_type::smalldatetime: {
        units = (p.ticks + 299800000LL) / 600000000LL;  // minutes, 29.998 s rounds up
        if (units >= 1440) units -= 1440, ++days;
        if (p.y < 1900 || p.y > 2079) return false;
        break;
    }
    case sql_type::date: break;
    default: {
        int64_t div = 1;
        for (int k = t.scale; k < 7; ++k) div *= 10;
        units = (p.ticks + div / 2) / div;
        int64_t per_day = 864000000000LL / div;
        if (units >= per_day) units -= per_day, ++days;
        if (t.t == sql_type::time) days = 0;
    }
    }
    c.null = false;
    c.i = t.t == sql_type::time ? 0 : days;
    c.j = units;
    c.k = t.t == sql_type::datetimeoffset ? p.offset : 0;
    return true;
}

bool parse_guid(const std::string& in, std::string& out)
{
    std::string s = trim(in);
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string hex;
    for (char c : s)
        if (c != '-') {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            hex += c;
        }
    std::string b;
    parse_hex(hex, b);
    out = b;
    std::swap(out[0], out[3]);
    std::swap(out[1], out[2]);
    std::swap(out[4], out[5]);
    std::swap(out[6], out[7]);
    return true;
}

// hierarchyid labels by range, as SQL Server lays out their bits: x = the
// label's offset in the range (most significant first), 0/1 = fixed bits,
// T = 1 after the last integer of a level, 0 after the others.
struct label_pattern {
    int64_t lo, hi;
    const char* bits;
};
constexpr label_pattern label_patterns[] = {
    {0, 3, "01xxT"}, {4, 7, "100xxT"}, {8, 15, "101xxxT"}, {16, 79, "110xx0x1xxxT"}, {-8, -1, "00111xxxT"},
};

// A hierarchyid path ("/", "/1/", "/1.2/-3/") to its stored bytes; false
// with error set for a malformed path or a label outside the ranges above.
bool encode_hierarchyid(const std::string& text, std::string& out, std::string& error)
{
    const std::string s = trim(text);
    std::vector<bool> bits;
    auto bad = [&] {
        error = "Conversion failed when converting '" + text + "' to hierarchyid: not a path like /1/2/.";
        return false;
    };
    if (s.empty() || s[0] != '/') return bad();
    for (size_t i = 1; i < s.size();) {
        std::vector<int64_t> level;  // the integers of one level: 1.2.-3/
        for (;;) {
            const size_t b = i;
            if (i < s.size() && s[i] == '-') ++i;
            const size_t digits = i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - digits < 12) ++i;
            if (i == digits || i >= s.size() || (s[i] != '.' && s[i] != '/')) return bad();
            level.push_back(std::atoll(s.substr(b, i - b).c_str()));
            if (s[i++] == '/') break;
        }
        for (size_t k = 0; k < level.size(); ++k) {
            const bool last = k + 1 == level.size();
            const int64_t v = last ? level[k] : level[k] + 1;  // inner integers are stored one up
            const label_pattern* p = nullptr;
            for (const auto& lp : label_patterns)
                if (v >= lp.lo && v <= lp.hi) p = &lp;
            if (!p) {
                error = "hierarchyid '" + text + "': this server encodes labels from -8 to 79 only; "
                        "give the value as a 0x... binary literal";
                return false;
            }
            const std::string pattern = p->bits;
            const int64_t offset = v - p->lo;
            int width = 0;
            for (char b : pattern) width += b == 'x';
            for (char b : pattern) {
                if (b == 'x') bits.push_back(((offset >> --width) & 1) != 0);
                else if (b == 'T') bits.push_back(last);
                else bits.push_back(b == '1');
            }
        }
    }
    out.assign((bits.size() + 7) / 8, '\0');
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k]) out[k / 8] = static_cast<char>(out[k / 8] | (0x80 >> (k % 8)));
    return true;
}

} // namespace

std::optional<std::string> hierarchyid_path(const std::string& bytes)
{
    const size_t nbits = bytes.size() * 8;
    const auto bit = [&](size_t k) { return (static_cast<unsigned char>(bytes[k / 8]) >> (7 - k % 8) & 1) != 0; };
    std::string path = "/";
    std::string level;
    size_t k = 0;
    for (;;) {
        // The rest is padding when it holds no 1 bit.
        bool rest = false;
        for (size_t r = k; r < nbits; ++r) rest |= bit(r);
        if (!rest) break;
        const label_pattern* p = nullptr;
        for (const auto& lp : label_patterns) {
            const std::string_view bits = lp.bits;
            const size_t fixed = bits.find('x');
            bool match = k + bits.size() <= nbits;
            for (size_t b = 0; match && b < fixed; ++b) match = bit(k + b) == (bits[b] == '1');
            if (match) {
                p = &lp;
                break;
            }
        }
        if (!p) return std::nullopt;
        int64_t offset = 0;
        bool last = false;
        for (const char b : std::string_view(p->bits)) {
            if (b == 'x') offset = offset * 2 + (bit(k) ? 1 : 0);
            else if (b == 'T') last = bit(k);
            else if (bit(k) != (b == '1')) return std::nullopt;
            ++k;
        }
        const int64_t v = p->lo + offset;
        level += std::to_string(last ? v : v - 1);
        if (last) {
            path += level + "/";
            level.clear();
        } else {
            level += ".";
        }
    }
    return level.empty() ? std::optional<std::string>(path) : std::nullopt;
}

namespace {

// An unscaled value as decimal text with `scale` decimals ("-12.5000").
std::string scaled_text(int128 v, int scale)
{
    const bool neg = v < 0;
    auto mag = static_cast<unsigned __int128>(neg ? -v : v);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    } while (mag != 0);
    while (digits.size() <= static_cast<size_t>(scale)) digits.insert(digits.begin(), '0');
    if (scale > 0) digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    return (neg ? "-" : "") + digits;
}

} // namespace

std::string spatial_point_hex(bool geography, double first, double second, int32_t srid, std::string& error)
{
    if (geography && (first < -90 || first > 90)) {
        error = "Latitude values must be between -90 and 90 degrees.";
        return {};
    }
    std::string bytes;
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(static_cast<uint32_t>(srid) >> (8 * k));
    bytes += '\x01';  // version
    bytes += '\x0C';  // valid, single point
    for (double v : {first, second}) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        for (int k = 0; k < 8; ++k) bytes += static_cast<char>(b >> (8 * k));
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (char c : bytes) {
        hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

bool parse_wkt_point(const std::string& wkt, double& x, double& y)
{
    const std::string s = trim(wkt);
    if (s.size() < 5 || !ci_equal(s.substr(0, 5), "POINT")) return false;
    size_t i = 5;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size() || s[i] != '(') return false;
    const char* p = s.c_str() + i + 1;
    char* end = nullptr;
    x = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
    y = std::strtod(p, &end);
    if (end == p) return false;
    while (*end == ' ') ++end;
    if (*end != ')') return false;
    ++end;
    while (*end == ' ') ++end;
    return *end == '\0' && std::isfinite(x) && std::isfinite(y);
}

bool is_currency_sign(std::string_view text)
{
    return text == "$" || text == "\xC2\xA3" || text == "\xC2\xA5" || text == "\xE2\x82\xAC";
}

std::optional<date_order> parse_date_order(const std::string& w)
{
    static constexpr const char* names[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
    for (int k = 0; k < 6; ++k)
        if (ci_equal(w, names[k])) return static_cast<date_order>(k);
    return std::nullopt;
}

std::optional<cell> convert_literal(const literal& lit, const type_desc& t, date_order order, std::string& error)
{
    cell c;
    if (lit.kind == literal::null) return c;
    if (lit.currency) {
        // A money constant: rounded to four decimals and within money's range
        // before it converts to the column's type.
        int128 v;
        if (!parse_scaled(lit.text, 4, v) || v < INT64_MIN || v > INT64_MAX) {
            error = "Arithmetic overflow error converting expression to data type money.";
            return std::nullopt;
        }
        literal plain{literal::number, scaled_text(v, 4)};
        if (t.t != sql_type::sql_variant) return convert_literal(plain, t, order, error);
        type_desc money;
        money.t = sql_type::money;
        auto m = convert_literal(plain, money, order, error);
        if (m) m->k = static_cast<int32_t>(sql_type::money);
        return m;
    }
    c.null = false;
    const std::string tn = type_name(t.t);
    const bool is_str = lit.kind == literal::string || lit.kind == literal::nstring;
    auto conv_fail = [&]() -> std::optional<cell> {
        if (is_str) error = "Conversion failed when converting the varchar value '" + lit.text + "' to data type " + tn + ".";
        else error = "Implicit conversion from this value to data type " + tn + " is not allowed.";
        return std::nullopt;
    };
    auto overflow = [&]() -> std::optional<cell> {
        error = "Arithmetic overflow error converting expression to data type " + tn + ".";
        return std::nullopt;
    };
    if (t.t == sql_type::sql_variant) {  // the literal's own type, as SQL Server types it
        type_desc base;
        switch (lit.kind) {
        case literal::number: {
            const std::string& n = lit.text;
            if (n.find_first_of("eE") != std::string::npos) {
                base.t = sql_type::float_;
                break;
            }
            const size_t point = n.find('.');
            int digits = 0, scale = 0;
            for (size_t k = 0; k < n.size(); ++k)
                if (std::isdigit(static_cast<unsigned char>(n[k]))) {
                    ++digits;
                    if (point != std::string::npos && k > point) ++scale;
                }
            int128 v;
            if (point == std::string::npos && parse_scaled(n, 0, v) && v >= -2147483648LL && v <= 2147483647) {
                base.t = sql_type::int_;
                break;
            }
            base.t = sql_type::numeric;
            base.precision = std::max(1, std::min(38, digits));
            base.scale = scale;
            c.j = base.precision * 256 + base.scale;
            break;
        }
        case literal::nstring: base.t = sql_type::nvarchar; base.length = -1; break;
        case literal::hex: base.t = sql_type::varbinary; base.length = -1; break;
        default: base.t = sql_type::varchar; base.length = -1; break;
        }
        auto v = convert_literal(lit, base, order, error);
        if (!v) return std::nullopt;
        v->k = static_cast<int32_t>(base.t);
        v->j = c.j;
        if (v->s.size() > 8000) {
            error = "String or binary data would be truncated.";
            return std::nullopt;
        }
        return v;
    }
    if (t.t == sql_type::xml) {  // kept as written (SQL Server would also normalise it)
        if (!is_str) return conv_fail();
        const std::string text = lit.kind == literal::nstring ? lit.text : cp1252_to_utf8(utf8_to_cp1252(lit.text));
        c.s = utf8_to_utf16le(text);
        return c;
    }
    if (is_clr_kind(t.t)) {
        if (lit.kind == literal::hex) {
            parse_hex(lit.text, c.s);
            return c;
        }
        if (!is_str) return conv_fail();
        if (t.t == sql_type::hierarchyid) {
            if (!encode_hierarchyid(lit.text, c.s, error)) return std::nullopt;
            return c;
        }
        error = tn + " from text ('" + lit.text + "') is not supported by this server: give the value as a 0x... binary literal";
        return std::nullopt;
    }
    if (!t.udt.empty() && (t.udt == "json" || t.udt == "vector")) {  // validated; a vector in its text form
        if (!is_str) return conv_fail();
        const std::string text = lit.kind == literal::nstring ? lit.text : cp1252_to_utf8(utf8_to_cp1252(lit.text));
        if (t.udt == "json") {
            if (!json_valid(text, error)) return std::nullopt;
            c.s = utf8_to_utf16le(text);
            return c;
        }
        const auto v = vector_text(text, t.precision, error);
        if (!v) return std::nullopt;
        c.s = *v;
        return c;
    }
    if (lit.kind == literal::hex) {
        if (!is_binary_kind(t.t) && !is_text_kind(t.t)) return conv_fail();
        parse_hex(lit.text, c.s);
    } else if (is_text_kind(t.t) || is_unicode_kind(t.t)) {
        std::string text = lit.kind == literal::number ? lit.text : lit.text;
        if (lit.kind != literal::nstring) text = cp1252_to_utf8(utf8_to_cp1252(text));  // non-Unicode literal
        c.s = is_text_kind(t.t) ? utf8_to_cp1252(text) : utf8_to_utf16le(text);
    } else if (is_binary_kind(t.t)) {
        if (lit.kind == literal::number) {
            int128 v;
            if (!parse_scaled(lit.text, 0, v)) return conv_fail();
            for (int k = 3; k >= 0; --k) c.s += static_cast<char>(static_cast<uint64_t>(v) >> (8 * k));
        } else {
            c.s = utf8_to_cp1252(lit.text);
        }
    } else if (t.t == sql_type::uniqueidentifier) {
        if (!is_str || !parse_guid(lit.text, c.s)) {
            error = "Conversion failed when converting from a character string to uniqueidentifier.";
            return std::nullopt;
        }
    } else if (is_date_kind(t.t)) {
        if (!is_str || !to_date_cell(lit.text, t, order, c)) {
            error = "Conversion failed when converting date and/or time from character string.";
            return std::nullopt;
        }
    } else if (t.t == sql_type::float_ || t.t == sql_type::real) {
        char* end = nullptr;
        const std::string s = trim(lit.text);
        c.f = std::strtod(s.c_str(), &end);
        if (s.empty() || *end) return conv_fail();
        if (t.t == sql_type::real) c.f = static_cast<float>(c.f);
    } else if (is_exact_numeric(t.t)) {
        const int scale = (t.t == sql_type::money || t.t == sql_type::smallmoney) ? 4 : t.scale;
        if (!parse_scaled(lit.text, scale, c.d)) return conv_fail();
        // money and smallmoney are 64- and 32-bit counts of 1/10000, both
        // ends included; decimal(p, s) holds fewer than p digits either way.
        int128 lo, hi;
        if (t.t == sql_type::money) {
            lo = INT64_MIN, hi = INT64_MAX;
        } else if (t.t == sql_type::smallmoney) {
            lo = INT32_MIN, hi = INT32_MAX;
        } else {
            hi = pow10_128(t.precision) - 1;
            lo = -hi;
        }
        if (c.d < lo || c.d > hi) return overflow();
    } else if (t.t == sql_type::bit) {
        const std::string s = trim(lit.text);
        if (ci_equal(s, "true")) c.i = 1;
        else if (ci_equal(s, "false")) c.i = 0;
        else {
            int128 v;
            if (!parse_scaled(s, 0, v)) return conv_fail();
            c.i = v != 0;
        }
    } else {  // integers
        int128 v;
        if (!parse_scaled(lit.text, 0, v)) {
            // A decimal literal converts by truncation.
            int128 w;
            if (lit.kind != literal::number || !parse_scaled(lit.text, 6, w)) return conv_fail();
            v = w / 1000000;
        } else if (lit.kind == literal::number && lit.text.find('.') != std::string::npos) {
            int128 w;
            parse_scaled(lit.text, 6, w);
            v = w / 1000000;
        }
        int128 lo, hi;
        switch (t.t) {
        case sql_type::tinyint: lo = 0, hi = 255; break;
        case sql_type::smallint: lo = -32768, hi = 32767; break;
        case sql_type::int_: lo = -2147483648LL, hi = 2147483647; break;
        default: lo = INT64_MIN, hi = INT64_MAX;
        }
        if (v < lo || v > hi) return overflow();
        c.i = static_cast<int64_t>(v);
    }
    // Length checks and padding of fixed-length kinds.
    if (is_text_kind(t.t) || is_unicode_kind(t.t) || is_binary_kind(t.t)) {
        if (t.t == sql_type::text || t.t == sql_type::ntext || t.t == sql_type::image || t.length < 0) return c;
        const size_t unit = is_unicode_kind(t.t) ? 2 : 1;
        const size_t cap = static_cast<size_t>(t.length) * unit;
        if (c.s.size() > cap) {
            // Trailing spaces beyond the length are dropped silently.
            bool only_spaces = !is_binary_kind(t.t);
            for (size_t k = cap; k < c.s.size() && only_spaces; k += unit)
                only_spaces = c.s[k] == ' ' && (unit == 1 || c.s[k + 1] == 0);
            if (!only_spaces) {
                error = "String or binary data would be truncated.";
                return std::nullopt;
            }
            c.s.resize(cap);
        }
        if (t.t == sql_type::char_ || t.t == sql_type::binary || t.t == sql_type::nchar || t.t == sql_type::timestamp) {
            while (c.s.size() < cap) {
                c.s += is_binary_kind(t.t) ? '\0' : ' ';
                if (unit == 2) c.s += '\0';
            }
        }
    }
    return c;
}

} // namespace tds
