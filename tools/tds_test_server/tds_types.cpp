// SQL Server data types and their TDS encoding (see tds_types.h).
#include "tds_types.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "tds_text.h"
#include "tds_wire.h"

namespace tds {
namespace {

// SQL_Latin1_General_CP1_CI_AS.
constexpr uint8_t collation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// Maps an accepted spelling to its type. Several spellings share one type: integer/int,
// dec/decimal, character/char, rowversion/timestamp.
struct name_entry {
    const char* name;
    sql_type t;
};

// make_type searches this table case-insensitively. sysname is handled before the table is
// consulted.
constexpr name_entry type_names[] = {
    {"bit", sql_type::bit}, {"tinyint", sql_type::tinyint}, {"smallint", sql_type::smallint},
    {"int", sql_type::int_}, {"integer", sql_type::int_}, {"bigint", sql_type::bigint},
    {"decimal", sql_type::decimal}, {"dec", sql_type::decimal}, {"numeric", sql_type::numeric},
    {"money", sql_type::money}, {"smallmoney", sql_type::smallmoney}, {"float", sql_type::float_},
    {"real", sql_type::real}, {"datetime", sql_type::datetime}, {"smalldatetime", sql_type::smalldatetime},
    {"date", sql_type::date}, {"time", sql_type::time}, {"datetime2", sql_type::datetime2},
    {"datetimeoffset", sql_type::datetimeoffset}, {"char", sql_type::char_}, {"character", sql_type::char_},
    {"varchar", sql_type::varchar}, {"text", sql_type::text}, {"nchar", sql_type::nchar},
    {"nvarchar", sql_type::nvarchar}, {"ntext", sql_type::ntext}, {"binary", sql_type::binary},
    {"varbinary", sql_type::varbinary}, {"image", sql_type::image},
    {"uniqueidentifier", sql_type::uniqueidentifier}, {"timestamp", sql_type::timestamp},
    {"rowversion", sql_type::timestamp}, {"sql_variant", sql_type::sql_variant}, {"xml", sql_type::xml},
    {"hierarchyid", sql_type::hierarchyid}, {"geography", sql_type::geography}, {"geometry", sql_type::geometry},
};

// CLR types as a UDT column describes them: maximum size (0xFFFF: over
// 8000 bytes), name and assembly-qualified class name.
struct clr_type_info {
    uint16_t max_bytes;
    // Type name sent in the UDT info; assembly_name is the class name with the assembly suffix
    // appended.
    const char* name;
    const char* assembly_name;
};

clr_type_info clr_info(sql_type t)
{
    static constexpr const char* assembly = ", Microsoft.SqlServer.Types, Version=11.0.0.0, Culture=neutral, PublicKeyToken=89845dcd8080cc91";
    // These strings are function statics built once, so the c_str() pointers handed out stay valid
    // for the life of the program.
    static const std::string hierarchy = std::string("Microsoft.SqlServer.Types.SqlHierarchyId") + assembly;
    static const std::string geography = std::string("Microsoft.SqlServer.Types.SqlGeography") + assembly;
    static const std::string geometry = std::string("Microsoft.SqlServer.Types.SqlGeometry") + assembly;
    if (t == sql_type::hierarchyid) return {892, "hierarchyid", hierarchy.c_str()};
    if (t == sql_type::geography) return {0xFFFF, "geography", geography.c_str()};
    // Any type other than hierarchyid and geography gets geometry's info. write_type_info calls
    // this only for the three CLR kinds.
    return {0xFFFF, "geometry", geometry.c_str()};
}

// Writes a one-byte UTF-16 unit count and then the UTF-16LE bytes. It is used here for the UDT
// names.
void put_b_varchar(tds_conn& out, std::string_view text)
{
    const std::string u = utf8_to_utf16le(text);
    out.u8(static_cast<uint8_t>(u.size() / 2));
    out.put(u);
}

bool parse_int(const std::string& s, int& out)
{
    // Empty text and text longer than 10 characters are rejected before parsing.
    if (s.empty() || s.size() > 10) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // A nonzero *end means trailing characters. Negative values and values above INT_MAX are
    // refused, so a returned value is always 0..2147483647.
    if (*end || v < 0 || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
}

// Value bytes including the sign byte: precision 1-9 gives 5, 10-19 gives 9, 20-28 gives 13, and
// 29-38 gives 17.
uint8_t decimal_bytes(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }
// Bytes for the time part by fractional scale: 0-2 gives 3, 3-4 gives 4, 5-7 gives 5.
int time_bytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Returns 10^n; any n of 0 or less gives 1.
int64_t pow10(int n)
{
    int64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// A decimal's value bytes: the sign byte (1 positive, 0 negative), then the
// magnitude little-endian in len - 1 bytes.
void put_decimal(tds_conn& out, int128 d, int len)
{
    out.u8(d < 0 ? 0 : 1);
    // The magnitude is taken as unsigned 128-bit. Example: d = -12345 with len 5 gives sign 0,
    // then 39 30 00 00.
    auto mag = static_cast<unsigned __int128>(d < 0 ? -d : d);
    for (int k = 0; k < len - 1; ++k) {
        out.u8(static_cast<uint8_t>(mag & 0xFF));
        mag >>= 8;
    }
}

// Writes the low n bytes of v, least significant first; n must be at most 8.
void put_le(tds_conn& out, uint64_t v, int n)
{
    uint8_t b[8];
    for (int k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
    out.put(b, static_cast<size_t>(n));
}

// Text rendering length for date/time kinds sent as nvarchar to old clients.
int text_length(const type_desc& t)
{
    // A positive scale adds a dot and scale digits; for example, datetime2(3) gives 19 + 4 = 23
    // characters.
    const int frac = t.scale > 0 ? t.scale + 1 : 0;
    switch (t.t) {
    case sql_type::date: return 10;
    case sql_type::time: return 8 + frac;
    case sql_type::datetime2: return 19 + frac;
    // The default case serves datetimeoffset: date and time plus the 7-character " +hh:mm" gives
    // 26, before any fraction.
    default: return 26 + frac;
    }
}

// Writes the total length as u64, then chunks of at most 8000 bytes each behind a u32 length, then
// a zero-length terminator. Example: 20000 bytes go as 8000, 8000, 4000, 0; empty data writes
// length 0 and the terminator only.
void write_plp(tds_conn& out, std::string_view data)
{
    out.u64(data.size());
    size_t off = 0;
    while (off < data.size()) {
        const size_t n = data.size() - off < 8000 ? data.size() - off : 8000;
        out.u32(static_cast<uint32_t>(n));
        out.put(data.data() + off, n);
        off += n;
    }
    out.u32(0);
}

std::string_view limited(const std::string& s, uint32_t textsize, bool unicode)
{
    size_t n = s.size();
    // Cuts to textsize bytes. For Unicode the cut is rounded down to even so no half code unit is
    // sent; for example, textsize 5 keeps 4 bytes.
    if (n > textsize) n = unicode ? (textsize & ~1u) : textsize;
    return std::string_view(s.data(), n);
}

} // namespace

std::optional<type_desc> make_type(std::string_view name, const std::vector<std::string>& args)
{
    type_desc td;
    // sysname becomes nvarchar(128) tagged with its name, and it takes no arguments.
    if (ci_equal(name, "sysname")) {
        td.t = sql_type::nvarchar;
        td.length = 128;
        td.udt = "sysname";
        return args.empty() ? std::optional<type_desc>(td) : std::nullopt;
    }
    bool found = false;
    for (const auto& e : type_names)
        if (ci_equal(name, e.name)) {
            td.t = e.t;
            found = true;
        }
    if (!found) return std::nullopt;
    int a = 0, b = 0;
    switch (td.t) {
    // Precision defaults to 18; any scale given must lie between 0 and the precision.
    case sql_type::decimal:
    case sql_type::numeric:
        td.precision = 18;
        if (args.size() > 2) return std::nullopt;
        if (!args.empty()) {
            if (!parse_int(args[0], a) || a < 1 || a > 38) return std::nullopt;
            td.precision = a;
        }
        if (args.size() == 2) {
            // parse_int already rejects negatives, so this bounds the scale to 0..precision.
            // Example: decimal(5,6) is refused.
            if (!parse_int(args[1], b) || b > a) return std::nullopt;
            td.scale = b;
        }
        return td;
    case sql_type::float_:
        // float(n) with n from 1 to 24 becomes real, and 25-53 stays float. For example, float(10)
        // yields real.
        if (args.size() > 1) return std::nullopt;
        if (args.size() == 1) {
            if (!parse_int(args[0], a) || a < 1 || a > 53) return std::nullopt;
            if (a <= 24) td.t = sql_type::real;
        }
        return td;
    case sql_type::time:
    case sql_type::datetime2:
    case sql_type::datetimeoffset:
        // The fractional scale defaults to 7; an explicit scale must be 0-7.
        td.scale = 7;
        if (args.size() > 1) return std::nullopt;
        if (args.size() == 1) {
            if (!parse_int(args[0], a) || a > 7) return std::nullopt;
            td.scale = a;
        }
        return td;
    case sql_type::char_:
    case sql_type::varchar:
    case sql_type::binary:
    case sql_type::varbinary:
    case sql_type::nchar:
    case sql_type::nvarchar: {
        // With no argument the length is 1, so plain varchar means varchar(1).
        td.length = 1;
        if (args.size() > 1) return std::nullopt;
        if (args.size() == 1) {
            const bool variable = td.t == sql_type::varchar || td.t == sql_type::nvarchar || td.t == sql_type::varbinary;
            // Only the variable kinds accept max. It is stored as length -1, which is_plp then
            // recognizes.
            if (variable && ci_equal(args[0], "max")) {
                td.length = -1;
                return td;
            }
            // The limit counts characters: 4000 for nchar/nvarchar, 8000 for the others.
            const int limit = is_unicode_kind(td.t) ? 4000 : 8000;
            if (!parse_int(args[0], a) || a < 1 || a > limit) return std::nullopt;
            td.length = a;
        }
        return td;
    }
    case sql_type::timestamp:
        td.length = 8;
        return args.empty() ? std::optional<type_desc>(td) : std::nullopt;
    case sql_type::xml:
    case sql_type::geography:
    case sql_type::geometry:
        // Length -1 marks these types as unbounded. hierarchyid uses 892, the same as its UDT
        // maximum in clr_info.
        td.length = -1;
        return args.empty() ? std::optional<type_desc>(td) : std::nullopt;
    case sql_type::hierarchyid:
        td.length = 892;
        return args.empty() ? std::optional<type_desc>(td) : std::nullopt;
    default:
        // Every other type takes no arguments; any argument makes the name invalid.
        return args.empty() ? std::optional<type_desc>(td) : std::nullopt;
    }
}

const char* type_name(sql_type t)
{
    switch (t) {
    case sql_type::bit: return "bit";
    case sql_type::tinyint: return "tinyint";
    case sql_type::smallint: return "smallint";
    case sql_type::int_: return "int";
    case sql_type::bigint: return "bigint";
    case sql_type::decimal: return "decimal";
    case sql_type::numeric: return "numeric";
    case sql_type::money: return "money";
    case sql_type::smallmoney: return "smallmoney";
    case sql_type::float_: return "float";
    case sql_type::real: return "real";
    case sql_type::datetime: return "datetime";
    case sql_type::smalldatetime: return "smalldatetime";
    case sql_type::date: return "date";
    case sql_type::time: return "time";
    case sql_type::datetime2: return "datetime2";
    case sql_type::datetimeoffset: return "datetimeoffset";
    case sql_type::char_: return "char";
    case sql_type::varchar: return "varchar";
    case sql_type::text: return "text";
    case sql_type::nchar: return "nchar";
    case sql_type::nvarchar: return "nvarchar";
    case sql_type::ntext: return "ntext";
    case sql_type::binary: return "binary";
    case sql_type::varbinary: return "varbinary";
    case sql_type::image: return "image";
    case sql_type::uniqueidentifier: return "uniqueidentifier";
    case sql_type::timestamp: return "timestamp";
    case sql_type::sql_variant: return "sql_variant";
    case sql_type::xml: return "xml";
    case sql_type::hierarchyid: return "hierarchyid";
    case sql_type::geography: return "geography";
    case sql_type::geometry: return "geometry";
    }
    // Reached only for values outside the listed enumerators.
    return "?";
}

bool is_text_kind(sql_type t) { return t == sql_type::char_ || t == sql_type::varchar || t == sql_type::text; }
bool is_unicode_kind(sql_type t) { return t == sql_type::nchar || t == sql_type::nvarchar || t == sql_type::ntext; }
bool is_binary_kind(sql_type t)
{
    return t == sql_type::binary || t == sql_type::varbinary || t == sql_type::image || t == sql_type::timestamp;
}
bool is_blob(const type_desc& t) { return t.t == sql_type::text || t.t == sql_type::ntext || t.t == sql_type::image; }
bool is_plp(const type_desc& t)
{
    // Only varchar, nvarchar and varbinary with length -1 are PLP. xml and the CLR kinds also
    // carry length -1 but get their own handling.
    return t.length == -1 && (t.t == sql_type::varchar || t.t == sql_type::nvarchar || t.t == sql_type::varbinary);
}
bool is_exact_numeric(sql_type t)
{
    return t == sql_type::decimal || t == sql_type::numeric || t == sql_type::money || t == sql_type::smallmoney;
}
bool is_clr_kind(sql_type t) { return t == sql_type::hierarchyid || t == sql_type::geography || t == sql_type::geometry; }
bool is_date_kind(sql_type t)
{
    return t == sql_type::datetime || t == sql_type::smalldatetime || t == sql_type::date || t == sql_type::time ||
           t == sql_type::datetime2 || t == sql_type::datetimeoffset;
}

// Gives the byte size, so nchar(10) is 20. For length -1 the result is negative, and
// write_type_info sends 0xFFFF for PLP columns instead.
int max_bytes(const type_desc& t) { return is_unicode_kind(t.t) ? 2 * t.length : t.length; }

wire_column make_wire_column(const type_desc& t, std::string name, bool nullable, uint32_t tds_version)
{
    wire_column c;
    c.type = t;
    c.name = std::move(name);
    c.nullable = nullable;
    const bool new_date = t.t == sql_type::date || t.t == sql_type::time || t.t == sql_type::datetime2 ||
                          t.t == sql_type::datetimeoffset;
    // Below TDS 7.3 the four newer date/time kinds go out as nvarchar text. write_type_info and
    // write_value both branch on as_text, so the metadata and the values agree.
    c.as_text = new_date && tds_version < tds73;
    return c;
}

void write_type_info(tds_conn& out, const wire_column& c)
{
    const type_desc& t = c.type;
    const bool n = c.nullable;
    if (c.as_text) {
        out.u8(0xE7);
        // The maximum length in bytes is twice the rendered length; a date column announces 20.
        out.u16(static_cast<uint16_t>(2 * text_length(t)));
        out.put(collation, 5);
        return;
    }
    switch (t.t) {
    // Each fixed type has a non-nullable form (one type byte) and a nullable form (type byte plus
    // length byte). write_value sends a length byte only in the nullable form, so the two switches
    // must stay in step.
    case sql_type::bit: n ? (out.u8(0x68), out.u8(1)) : out.u8(0x32); break;
    case sql_type::tinyint: n ? (out.u8(0x26), out.u8(1)) : out.u8(0x30); break;
    case sql_type::smallint: n ? (out.u8(0x26), out.u8(2)) : out.u8(0x34); break;
    case sql_type::int_: n ? (out.u8(0x26), out.u8(4)) : out.u8(0x38); break;
    case sql_type::bigint: n ? (out.u8(0x26), out.u8(8)) : out.u8(0x7F); break;
    case sql_type::money: n ? (out.u8(0x6E), out.u8(8)) : out.u8(0x3C); break;
    case sql_type::smallmoney: n ? (out.u8(0x6E), out.u8(4)) : out.u8(0x7A); break;
    case sql_type::float_: n ? (out.u8(0x6D), out.u8(8)) : out.u8(0x3E); break;
    case sql_type::real: n ? (out.u8(0x6D), out.u8(4)) : out.u8(0x3B); break;
    case sql_type::datetime: n ? (out.u8(0x6F), out.u8(8)) : out.u8(0x3D); break;
    case sql_type::smalldatetime: n ? (out.u8(0x6F), out.u8(4)) : out.u8(0x3A); break;
    case sql_type::decimal:
    case sql_type::numeric:
        out.u8(t.t == sql_type::decimal ? 0x6A : 0x6C);
        // The value byte length comes first, then precision and scale; for example, precision 18
        // gives 9 bytes.
        out.u8(decimal_bytes(t.precision));
        out.u8(static_cast<uint8_t>(t.precision));
        out.u8(static_cast<uint8_t>(t.scale));
        break;
    case sql_type::date: out.u8(0x28); break;
    case sql_type::time: out.u8(0x29); out.u8(static_cast<uint8_t>(t.scale)); break;
    case sql_type::datetime2: out.u8(0x2A); out.u8(static_cast<uint8_t>(t.scale)); break;
    case sql_type::datetimeoffset: out.u8(0x2B); out.u8(static_cast<uint8_t>(t.scale)); break;
    case sql_type::char_:
    case sql_type::varchar:
    case sql_type::nchar:
    case sql_type::nvarchar: {
        static constexpr uint8_t codes[] = {0xAF, 0xA7, 0xEF, 0xE7};
        const int idx = t.t == sql_type::char_ ? 0 : t.t == sql_type::varchar ? 1 : t.t == sql_type::nchar ? 2 : 3;
        out.u8(codes[idx]);
        // PLP columns announce 0xFFFF. Others announce a byte count, so nvarchar(50) announces
        // 100.
        out.u16(is_plp(t) ? 0xFFFF : static_cast<uint16_t>(max_bytes(t)));
        out.put(collation, 5);
        break;
    }
    case sql_type::binary:
    case sql_type::varbinary:
    case sql_type::timestamp:
        // binary and timestamp share a type byte; timestamp carries length 8 from make_type.
        out.u8(t.t == sql_type::varbinary ? 0xA5 : 0xAD);
        out.u16(is_plp(t) ? 0xFFFF : static_cast<uint16_t>(t.length));
        break;
    case sql_type::text:
    case sql_type::ntext:
    case sql_type::image: {
        out.u8(t.t == sql_type::text ? 0x23 : t.t == sql_type::ntext ? 0x63 : 0x22);
        // The maximum byte length for ntext is even, one less than that of text and image.
        out.u32(t.t == sql_type::ntext ? 2147483646u : 2147483647u);
        if (t.t != sql_type::image) out.put(collation, 5);
        // Table name parts (owner, table).
        const std::string owner = utf8_to_utf16le("dbo"), table = utf8_to_utf16le(c.table);
        // Two name parts follow, each with a u16 count of UTF-16 units: a fixed owner and then the
        // column's table name.
        out.u8(2);
        out.u16(static_cast<uint16_t>(owner.size() / 2));
        out.put(owner);
        out.u16(static_cast<uint16_t>(table.size() / 2));
        out.put(table);
        break;
    }
    case sql_type::uniqueidentifier: out.u8(0x24); out.u8(16); break;
    // sql_variant announces a maximum length of 8016.
    case sql_type::sql_variant: out.u8(0x62); out.u32(8016); break;
    case sql_type::xml:
        out.u8(0xF1);
        out.u8(0);  // no schema collection
        break;
    case sql_type::hierarchyid:
    case sql_type::geography:
    case sql_type::geometry: {
        // UDT_INFO; the values follow as PLP.
        const clr_type_info i = clr_info(t.t);
        out.u8(0xF0);
        out.u16(i.max_bytes);
        put_b_varchar(out, "");     // database of the type: none for system types
        put_b_varchar(out, "sys");  // its schema
        put_b_varchar(out, i.name);
        const std::string assembly = utf8_to_utf16le(i.assembly_name);
        out.u16(static_cast<uint16_t>(assembly.size() / 2));
        out.put(assembly);
        break;
    }
    }
}

namespace {

// SQL_VARIANT value: total length, base type, property bytes, data.
void write_variant(tds_conn& out, const cell& v)
{
    // A NULL variant is a total length of 0 with no base type or data.
    if (v.null) {
        out.u32(0);
        return;
    }
    // For a variant, the cell's k field carries the base sql_type.
    const auto base = static_cast<sql_type>(v.k);
    switch (base) {
    case sql_type::bigint:
        // Total length is 2 (base type byte and property count) plus the data; none of these
        // scalar bases carry property bytes.
        out.u32(2 + 8);
        out.u8(0x7F);
        out.u8(0);
        put_le(out, static_cast<uint64_t>(v.i), 8);
        break;
    case sql_type::int_:
        out.u32(2 + 4);
        out.u8(0x38);
        out.u8(0);
        put_le(out, static_cast<uint64_t>(v.i), 4);
        break;
    case sql_type::money: {
        out.u32(2 + 8);
        out.u8(0x3C);
        out.u8(0);
        // The money amount is the cell's integer value. It goes out as a 64-bit integer, high 32
        // bits first and then low.
        const auto m = static_cast<uint64_t>(static_cast<int64_t>(v.d));
        out.u32(static_cast<uint32_t>(m >> 32));
        out.u32(static_cast<uint32_t>(m));
        break;
    }
    case sql_type::float_: {
        out.u32(2 + 8);
        out.u8(0x3E);
        out.u8(0);
        uint64_t b;
        std::memcpy(&b, &v.f, 8);
        out.u64(b);
        break;
    }
    case sql_type::numeric: {
        // Precision sits above the low byte of v.j and scale in it. Example: v.j = 0x1202 gives
        // precision 18, scale 2, len 9, and a total of 2+2+9 = 13.
        const int precision = static_cast<int>(v.j >> 8), scale = static_cast<int>(v.j & 0xFF);
        const int len = decimal_bytes(precision);  // sign + magnitude
        out.u32(static_cast<uint32_t>(2 + 2 + len));
        out.u8(0x6C);
        out.u8(2);
        out.u8(static_cast<uint8_t>(precision));
        out.u8(static_cast<uint8_t>(scale));
        put_decimal(out, v.d, len);
        break;
    }
    case sql_type::varbinary:
        out.u32(static_cast<uint32_t>(2 + 2 + v.s.size()));
        out.u8(0xA5);
        out.u8(2);
        out.u16(static_cast<uint16_t>(v.s.size()));
        out.put(v.s);
        break;
    // Every other base is written as varchar or nvarchar with 7 property bytes: 5 collation bytes
    // and a 2-byte length.
    default: {  // varchar or nvarchar
        out.u32(static_cast<uint32_t>(2 + 7 + v.s.size()));
        out.u8(base == sql_type::nvarchar ? 0xE7 : 0xA7);
        out.u8(7);
        out.put(collation, 5);
        out.u16(static_cast<uint16_t>(v.s.size()));
        out.put(v.s);
    }
    }
}

} // namespace

void write_value(tds_conn& out, const wire_column& c, const cell& v, uint32_t textsize)
{
    const type_desc& t = c.type;
    const bool n = c.nullable;
    if (c.as_text) {
        // A NULL date is length 0xFFFF, as for other nvarchar values; otherwise the rendered text
        // is sent as UTF-16LE behind its byte count.
        if (v.null) {
            out.u16(0xFFFF);
            return;
        }
        const std::string s = utf8_to_utf16le(render_date_time(t, v));
        out.u16(static_cast<uint16_t>(s.size()));
        out.put(s);
        return;
    }
    // A NULL writes a zero length byte. A non-NULL value writes its size only for nullable
    // columns, mirroring the fixed or nullable type byte chosen in write_type_info.
    auto fixed = [&](int size) -> bool {  // writes the length prefix of N types; false for NULL
        if (v.null) {
            out.u8(0);
            return false;
        }
        if (n) out.u8(static_cast<uint8_t>(size));
        return true;
    };
    switch (t.t) {
    case sql_type::bit: if (fixed(1)) out.u8(v.i ? 1 : 0); break;
    case sql_type::tinyint: if (fixed(1)) put_le(out, static_cast<uint64_t>(v.i), 1); break;
    case sql_type::smallint: if (fixed(2)) put_le(out, static_cast<uint64_t>(v.i), 2); break;
    case sql_type::int_: if (fixed(4)) put_le(out, static_cast<uint64_t>(v.i), 4); break;
    case sql_type::bigint: if (fixed(8)) put_le(out, static_cast<uint64_t>(v.i), 8); break;
    case sql_type::money:
        if (fixed(8)) {
            const auto m = static_cast<uint64_t>(static_cast<int64_t>(v.d));
            out.u32(static_cast<uint32_t>(m >> 32));
            out.u32(static_cast<uint32_t>(m));
        }
        break;
    // smallmoney sends the low 32 bits of the cell's integer amount.
    case sql_type::smallmoney: if (fixed(4)) out.u32(static_cast<uint32_t>(static_cast<int32_t>(v.d))); break;
    case sql_type::float_:
        if (fixed(8)) {
            uint64_t b;
            std::memcpy(&b, &v.f, 8);
            out.u64(b);
        }
        break;
    case sql_type::real:
        if (fixed(4)) {
            // real narrows the cell's double to float before sending its bits.
            const float f = static_cast<float>(v.f);
            uint32_t b;
            std::memcpy(&b, &f, 4);
            out.u32(b);
        }
        break;
    case sql_type::datetime:
        if (fixed(8)) {
            // v.i counts days from 0001-01-01 and is rebased here to 1900-01-01. v.j is the
            // time-of-day count, which render_date_time treats as 1/300-second ticks.
            out.u32(static_cast<uint32_t>(static_cast<int32_t>(v.i - days_from_civil(1900, 1, 1))));
            out.u32(static_cast<uint32_t>(v.j));
        }
        break;
    case sql_type::smalldatetime:
        if (fixed(4)) {
            // Sends days since 1900 as u16, and v.j as minutes, which render_date_time multiplies
            // by 60.
            out.u16(static_cast<uint16_t>(v.i - days_from_civil(1900, 1, 1)));
            out.u16(static_cast<uint16_t>(v.j));
        }
        break;
    case sql_type::decimal:
    case sql_type::numeric: {
        if (v.null) {
            out.u8(0);
            break;
        }
        // The length byte is followed by the sign and magnitude. Precision 18 sends 9, then 1 sign
        // byte and 8 magnitude bytes.
        const uint8_t len = decimal_bytes(t.precision);
        out.u8(len);
        put_decimal(out, v.d, len);
        break;
    }
    case sql_type::date:
        if (v.null) {
            out.u8(0);
            break;
        }
        out.u8(3);
        // date sends 3 bytes of days since 0001-01-01.
        put_le(out, static_cast<uint64_t>(v.i), 3);
        break;
    case sql_type::time:
    case sql_type::datetime2:
    case sql_type::datetimeoffset: {
        if (v.null) {
            out.u8(0);
            break;
        }
        const int tb = time_bytes(t.scale);
        int64_t days = v.i, units = v.j;
        if (t.t == sql_type::datetimeoffset) {  // stored as local time: send UTC
            const int64_t per_day = 86400 * pow10(t.scale);
            // v.k is the offset in minutes. Subtracting offset*60*10^scale converts local time to
            // UTC, then the loops carry whole days. Example at scale 0: 01:00 (3600) with +120
            // gives -3600, which wraps to 82800 with days reduced by one.
            units -= static_cast<int64_t>(v.k) * 60 * pow10(t.scale);
            while (units < 0) units += per_day, --days;
            while (units >= per_day) units -= per_day, ++days;
        }
        // The time part is tb bytes; datetime2 adds 3 date bytes, and datetimeoffset adds 3 date
        // bytes and a 2-byte offset. For example, datetime2(7) is 5+3 = 8.
        const int len = tb + (t.t == sql_type::time ? 0 : t.t == sql_type::datetime2 ? 3 : 5);
        out.u8(static_cast<uint8_t>(len));
        put_le(out, static_cast<uint64_t>(units), tb);
        if (t.t != sql_type::time) put_le(out, static_cast<uint64_t>(days), 3);
        // The offset in minutes goes out as a signed 16-bit value after the UTC date and time.
        if (t.t == sql_type::datetimeoffset) out.u16(static_cast<uint16_t>(static_cast<int16_t>(v.k)));
        break;
    }
    case sql_type::char_:
    case sql_type::varchar:
    case sql_type::nchar:
    case sql_type::nvarchar:
    case sql_type::binary:
    case sql_type::varbinary:
    case sql_type::timestamp:
        if (is_plp(t)) {
            if (v.null) {
                // A NULL PLP value is sent as the all-ones u64 length.
                out.u64(~0ull);
                break;
            }
            // TEXTSIZE truncation applies to max-length values.
            write_plp(out, limited(v.s, textsize, is_unicode_kind(t.t)));
            break;
        }
        if (v.null) {
            out.u16(0xFFFF);
            break;
        }
        // Non-PLP values go whole behind a u16 byte count; TEXTSIZE is not applied.
        out.u16(static_cast<uint16_t>(v.s.size()));
        out.put(v.s);
        break;
    case sql_type::text:
    case sql_type::ntext:
    case sql_type::image: {
        if (v.null) {
            out.u8(0);
            break;
        }
        // Every non-NULL blob gets the same 16-byte text pointer and 8-byte timestamp. The data
        // that follows is cut to TEXTSIZE, keeping ntext at an even byte count.
        static constexpr uint8_t pointer[16] = {0x54, 0x44, 0x53, 0x50, 0x54, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static constexpr uint8_t stamp[8] = {0, 0, 0, 0, 0, 0, 0, 1};
        out.u8(16);
        out.put(pointer, 16);
        out.put(stamp, 8);
        const std::string_view data = limited(v.s, textsize, t.t == sql_type::ntext);
        out.u32(static_cast<uint32_t>(data.size()));
        out.put(data);
        break;
    }
    case sql_type::uniqueidentifier:
        if (v.null) {
            out.u8(0);
            break;
        }
        // The length byte is always 16; v.s is expected to hold the 16 raw GUID bytes.
        out.u8(16);
        out.put(v.s);
        break;
    case sql_type::sql_variant: write_variant(out, v); break;
    case sql_type::xml:
    case sql_type::hierarchyid:
    case sql_type::geography:
    case sql_type::geometry:
        // PLP, whole: TEXTSIZE does not apply to these types.
        if (v.null) out.u64(~0ull);
        else write_plp(out, v.s);
        break;
    }
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Moves January and February to the end of the previous year, so that a leap day falls at the
    // end of the counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of year counted from March 1: (153*mp + 2)/5 adds the month lengths. January has mp = 10
    // and starts at (1530 + 2)/5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 counts days from 1970-01-01, and adding 719162 moves day 0 to 0001-01-01.
    // Example: 1900-01-01 gives 693595.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 719162;  // 0001-01-01 = 0
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Reverses the rebasing in days_from_civil, so the era arithmetic counts from a March-based
    // year 0.
    z += 719468 - 719162;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // The computed year started in March, so January and February belong to the next calendar
    // year.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string render_date_time(const type_desc& t, const cell& v)
{
    char buf[64];
    int64_t y;
    unsigned mo, d;
    civil_from_days(v.i, y, mo, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(y), mo, d);
    // Formats a unit count at the given scale as hh:mm:ss with an optional fraction; the hours are
    // taken modulo 100.
    auto clock = [&](int64_t units, int scale) {
        const int64_t per_s = pow10(scale);
        const int64_t secs = units / per_s, frac = units % per_s;
        char b[40];
        std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600 % 100),
                      static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
        std::string out = b;
        if (scale > 0) {
            std::string f = std::to_string(frac);
            // Left-pads the fraction with zeros to scale digits. Scale 3 with fraction 5 gives
            // ".005".
            out += "." + std::string(static_cast<size_t>(scale) - std::min(f.size(), static_cast<size_t>(scale)), '0') + f;
        }
        return out;
    };
    switch (t.t) {
    case sql_type::datetime: {
        // Converts ticks to rounded milliseconds: 1 tick gives (10+1)/3 = 3 ms, 2 ticks give 7 ms,
        // and 300 ticks give 1000 ms.
        const int64_t ms = (v.j * 10 + 1) / 3;  // 1/300 s ticks to milliseconds
        return std::string(date) + " " + clock(ms, 3);
    }
    // The minutes are turned into seconds and shown without a fraction.
    case sql_type::smalldatetime: return std::string(date) + " " + clock(v.j * 60, 0);
    case sql_type::date: return date;
    case sql_type::time: return clock(v.j, t.scale);
    case sql_type::datetime2: return std::string(date) + " " + clock(v.j, t.scale);
    case sql_type::datetimeoffset: {
        const int off = v.k < 0 ? -v.k : v.k;
        // The offset sign comes from v.k, and hours and minutes come from its absolute value. For
        // example, v.k = -330 gives " -05:30".
        std::snprintf(buf, sizeof buf, " %c%02d:%02d", v.k < 0 ? '-' : '+', off / 60, off % 60);
        return std::string(date) + " " + clock(v.j, t.scale) + buf;
    }
    // Types other than the date/time kinds render as an empty string.
    default: return {};
    }
}

} // namespace tds
