// Today's servers: target, gates and the CREATE TABLE decisions for them.
#include "SQL/sql_modern.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "SQL/sql_init.h"
#include "SQL/sql_util.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_rel.h"
#include "UDB/udb_sche.h"

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // Lowers ASCII letters only; the unsigned char cast keeps bytes above 127 from reaching
    // tolower as negative values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// major.minor.patch at the start of the text.
std::optional<std::uint32_t> leading_version(std::string_view text)
{
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int n = 0; n < 3; ++n) {
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        std::uint32_t v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(text[i++] - '0'), 255);
        parts[n] = v;
        if (n < 2) {
            // All three parts must be there, each followed by '.' except the last: "8.0" gives
            // nullopt.
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    // One byte a part: "10.3.39" packs to 0x0A0327.
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

// utf8mb4 is sized at four bytes a character, for both the key limit and the row limit.
constexpr std::uint32_t utf8mb4_bytes = 4;

// Length bytes of a VARCHAR/VARBINARY of that many bytes.
std::uint32_t length_bytes(std::uint32_t bytes) { return bytes > 255 ? 2 : 1; }

// Storage of a fraction of n digits in DATETIME/TIME.
std::uint32_t fraction_bytes(int n) { return n <= 0 ? 0 : static_cast<std::uint32_t>((n + 1) / 2); }

std::uint32_t packed_decimal(int digits)
{
    static constexpr std::uint32_t rest[9] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    // Nine digits take four bytes and the rest follows the table: 15 integer digits take 4 + 3 = 7
    // bytes, so money's DECIMAL(19,4) is 7 + 2 = 9 bytes.
    return static_cast<std::uint32_t>(digits / 9) * 4 + rest[digits % 9];
}

sql_type_choice fixed(std::string type, std::uint32_t bytes)
{
    sql_type_choice c;
    c.type = std::move(type);
    c.key_bytes = c.row_bytes = bytes;
    return c;
}

sql_type_choice long_text(const char* type = "LONGTEXT")
{
    sql_type_choice c;
    c.type = type;
    c.text = c.long_type = true;
    // A long type counts 12 bytes toward the row; sql_modern_key gives a key over it a prefix
    // rather than its full length.
    c.row_bytes = 12;
    return c;
}

sql_type_choice long_blob(const char* type = "LONGBLOB")
{
    sql_type_choice c;
    c.type = type;
    c.binary = c.long_type = true;
    c.row_bytes = 12;
    return c;
}

sql_type_choice char_type(const char* word, std::uint32_t n)
{
    sql_type_choice c;
    c.type = std::string(word) + "(" + std::to_string(n) + ")";
    c.text = true;
    c.chars = n;
    c.key_bytes = n * utf8mb4_bytes;
    // The first letter tells VARCHAR from CHAR: VARCHAR(100) has 400 key bytes and 402 row bytes,
    // since 400 needs two length bytes.
    c.row_bytes = c.key_bytes + (word[0] == 'V' ? length_bytes(c.key_bytes) : 0);
    return c;
}

sql_type_choice byte_type(const char* word, std::uint32_t n)
{
    sql_type_choice c;
    c.type = std::string(word) + "(" + std::to_string(n) + ")";
    c.binary = true;
    c.chars = n;
    c.key_bytes = n;
    // VARBINARY(892) has 892 key bytes and 894 row bytes; BINARY(16) has 16 of each.
    c.row_bytes = n + (word[0] == 'V' ? length_bytes(n) : 0);
    return c;
}

sql_type_choice time_type(const char* word, std::uint32_t base, int n)
{
    sql_type_choice c;
    // No parentheses without a fraction; DATETIME(3) takes 5 + 2 = 7 bytes.
    c.type = n > 0 ? std::string(word) + "(" + std::to_string(n) + ")" : std::string(word);
    c.fraction = n;
    c.key_bytes = c.row_bytes = base + fraction_bytes(n);
    return c;
}

// The column type the older syntaxes would write, as a choice.
sql_type_choice by_kind(const t_ftd& f)
{
    sql_type_choice c;
    c.type = get_native_type(f.vartype, f.size, f.detail);
    const std::string& t = c.type;
    c.long_type = t.find("TEXT") != std::string::npos || t.find("BLOB") != std::string::npos;
    // A VT_DATE with detail 0 is sized as 19 characters of text (76 bytes) rather than as a date.
    c.text = f.vartype == VT_BSTR || (f.vartype == VT_DATE && f.detail == 0);
    c.binary = f.vartype == VT_BLOB;
    if (c.long_type) {
        c.row_bytes = 12;
    } else if (f.vartype == VT_BSTR) {
        c.chars = f.size;
        c.key_bytes = f.size * utf8mb4_bytes;
        c.row_bytes = c.key_bytes + length_bytes(c.key_bytes);
    } else if (f.vartype == VT_DATE && f.detail == 0) {
        c.chars = 19;
        c.key_bytes = c.row_bytes = 19 * utf8mb4_bytes;
    } else {
        c.key_bytes = c.row_bytes = sql_key_bytes(f);
    }
    return c;
}

// SQL Server's varchar/nvarchar/varbinary(max) and the long types have no
// length (or one above what an in-row type holds).
bool is_max(const t_ftd& f, std::uint32_t limit) { return f.size == 0 || f.size > limit; }

// An unknown scale (negative) is taken as seven digits, and a larger one is capped at seven.
int source_fraction(const t_ftd& f) { return f.src_scale < 0 ? 7 : std::min(f.src_scale, 7); }

sql_type_choice with_note(sql_type_choice c, std::string note, tk_loss kind)
{
    c.note = std::move(note);
    c.note_kind = kind;
    return c;
}

}  // namespace

sql_target sql_target_of(std::string_view version_text)
{
    sql_target t;
    const std::string text = lower(version_text);
    // The flavour is found without regard to case, and the version is read from the text as given.
    t.mariadb = text.find("mariadb") != std::string::npos;
    std::string_view v = version_text;
    // Older MariaDB servers announce themselves as 5.5.5- followed by the
    // real version, for clients that expect MySQL 5.
    if (t.mariadb && v.substr(0, 6) == "5.5.5-") v.remove_prefix(6);
    // Text that does not start with three numbers gives version 0: "5.5.5-10.3.39-MariaDB" reads
    // as 0x0A0327, but "8.0-beta" as 0.
    t.version = leading_version(v).value_or(0);
    return t;
}

bool sql_is_modern(const sql_target& t) noexcept
{
    return t.mariadb ? t.version >= sql_ver_modern_mariadb : t.version >= sql_ver_modern_mysql;
}

bool sql_is_mysql8(const sql_target& t) noexcept { return !t.mariadb && t.version >= 0x080000; }

bool sql_enforces_checks(const sql_target& t) noexcept
{
    // Versions packed as leading_version does: 10.2.1 for MariaDB, 8.0.16 for MySQL.
    return t.mariadb ? t.version >= 0x0A0201 : t.version >= 0x080010;
}

std::size_t sql_max_key_parts(const sql_target& t) noexcept { return t.mariadb ? 32 : 16; }

int sql_max_decimal_scale(const sql_target& t) noexcept { return t.mariadb ? 38 : 30; }

std::string sql_session_mode(std::string_view server_mode)
{
    // Modes that change how quotes, backslashes or identifiers are read are dropped from the
    // session, so the statements written here read as the code writes them.
    static const char* const reading[] = {"ANSI_QUOTES", "NO_BACKSLASH_ESCAPES", "ANSI", "DB2", "MAXDB",
                                          "MSSQL", "ORACLE", "POSTGRESQL"};
    std::vector<std::string> kept;
    bool strict = false, zero = false;
    std::size_t start = 0;
    // The `<=` reads the segment after the last comma; empty segments, including an empty mode,
    // are skipped.
    while (start <= server_mode.size()) {
        std::size_t end = server_mode.find(',', start);
        if (end == std::string_view::npos) end = server_mode.size();
        std::string mode = lower(server_mode.substr(start, end - start));
        for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        start = end + 1;
        if (mode.empty()) continue;
        if (std::find(std::begin(reading), std::end(reading), mode) != std::end(reading)) continue;
        strict = strict || mode == "STRICT_TRANS_TABLES" || mode == "STRICT_ALL_TABLES";
        zero = zero || mode == "NO_AUTO_VALUE_ON_ZERO";
        kept.push_back(std::move(mode));
    }
    // A strict mode is added in front unless one is kept, and NO_AUTO_VALUE_ON_ZERO at the end:
    // "ANSI_QUOTES,ONLY_FULL_GROUP_BY" gives
    // "STRICT_TRANS_TABLES,ONLY_FULL_GROUP_BY,NO_AUTO_VALUE_ON_ZERO", and "" gives
    // "STRICT_TRANS_TABLES,NO_AUTO_VALUE_ON_ZERO".
    if (!strict) kept.insert(kept.begin(), "STRICT_TRANS_TABLES");
    if (!zero) kept.push_back("NO_AUTO_VALUE_ON_ZERO");
    std::string out;
    for (const std::string& m : kept) out += (out.empty() ? "" : ",") + m;
    return out;
}

sql_type_choice sql_modern_type(const t_ftd& f, const sql_target& t)
{
    tk_trace(1, "sql_modern_type(%s, %s)", f.name.c_str(), f.src_type.c_str());
    const std::string& s = f.src_type;
    // Without the source's type name the choice falls back to the value kind, as the older
    // syntaxes write it.
    if (s.empty()) return by_kind(f);
    if (s == "bit") return fixed("TINYINT(1)", 1);
    // UNSIGNED because SQL Server's tinyint holds 0 to 255.
    if (s == "tinyint") return fixed("TINYINT UNSIGNED", 1);
    if (s == "smallint") return fixed("SMALLINT", 2);
    if (s == "int") return fixed("INT", 4);
    if (s == "bigint") return fixed("BIGINT", 8);
    if (s == "real") return fixed("FLOAT", 4);
    if (s == "float") return fixed("DOUBLE", 8);
    if (s == "money") return fixed("DECIMAL(19,4)", packed_decimal(15) + packed_decimal(4));
    if (s == "smallmoney") return fixed("DECIMAL(10,4)", packed_decimal(6) + packed_decimal(4));
    if (s == "decimal" || s == "numeric") {
        // Without catalogue values, precision is the high byte of detail and scale the low byte:
        // 0x1204 gives decimal(18,4).
        int p = f.src_precision > 0 ? f.src_precision : (f.detail >> 8) & 0xFF;
        int sc = f.src_scale >= 0 ? f.src_scale : f.detail & 0xFF;
        if (p <= 0) return by_kind(f);
        std::string note;
        const int max_scale = sql_max_decimal_scale(t);
        if (sc > max_scale) {
            note = "decimal(" + std::to_string(p) + "," + std::to_string(sc) + ") keeps " +
                   std::to_string(max_scale) + " decimals: values are rounded to them";
            // The integer digits are kept and only the scale is cut: decimal(38,36) for MySQL (30
            // decimals) becomes DECIMAL(32,30).
            p = p - sc + max_scale;
            sc = max_scale;
        }
        sql_type_choice c = fixed("DECIMAL(" + std::to_string(p) + "," + std::to_string(sc) + ")",
                                  packed_decimal(p - sc) + packed_decimal(sc));
        return note.empty() ? c : with_note(c, note, tk_loss::column);
    }
    if (s == "date") return fixed("DATE", 3);
    if (s == "smalldatetime") return time_type("DATETIME", 5, 0);
    if (s == "datetime") return time_type("DATETIME", 5, 3);
    if (s == "time" || s == "datetime2") {
        const int n = source_fraction(f);
        // At most six fraction digits are kept, so datetime2(7), and any datetime2 of unknown
        // scale, becomes DATETIME(6) with a note.
        sql_type_choice c = time_type(s == "time" ? "TIME" : "DATETIME", s == "time" ? 3 : 5, std::min(n, 6));
        if (n > 6)
            return with_note(c, s + "(" + std::to_string(n) + ") becomes " + c.type +
                                    ": the seventh fraction digit (100 ns) is cut",
                             tk_loss::column);
        return c;
    }
    if (s == "datetimeoffset") {
        const int n = source_fraction(f);
        // "YYYY-MM-DD hh:mm:ss[.fffffff] +hh:mm"
        sql_type_choice c = char_type("VARCHAR", 26 + (n > 0 ? static_cast<std::uint32_t>(n) + 1 : 0));
        return with_note(c, "datetimeoffset kept as its text with the offset, " + c.type, tk_loss::notice);
    }
    if (s == "char" || s == "nchar") {
        // VARCHAR, not CHAR: a CHAR column gives its values back without the
        // trailing blanks that fill them, so they would not read back equal.
        if (f.size == 0) return long_text();
        return char_type("VARCHAR", f.size);
    }
    if (s == "varchar" || s == "nvarchar" || s == "sysname") {
        // A size of 0 or above 8000 is a max type and goes to LONGTEXT; nvarchar(4000) becomes
        // VARCHAR(4000), 16000 key bytes.
        if (is_max(f, 8000)) return long_text();
        return char_type("VARCHAR", f.size);
    }
    if (s == "text" || s == "ntext") return long_text();
    if (s == "xml") return with_note(long_text(), "xml kept as its text in LONGTEXT", tk_loss::notice);
    // The source reads binary columns without a size: the catalogue's
    // precision is their length.
    const std::uint32_t bytes = f.size ? f.size : f.src_precision > 0 ? static_cast<std::uint32_t>(f.src_precision) : 0;
    if (s == "binary") {
        if (bytes == 0 || bytes > 8000) return long_blob();
        // binary(300) becomes VARBINARY(300); a length of 0 or above 8000 becomes LONGBLOB.
        return byte_type(bytes <= 255 ? "BINARY" : "VARBINARY", bytes);
    }
    if (s == "varbinary") {
        if (bytes == 0 || bytes > 8000) return long_blob();
        return byte_type("VARBINARY", bytes);
    }
    if (s == "image") return long_blob();
    // MySQL has no row version: the column keeps the source's values, and
    // a change of the row no longer changes it.
    if (s == "timestamp" || s == "rowversion")
        return with_note(byte_type("BINARY", 8),
                         s + " kept as its 8 bytes in BINARY(8): the value no longer changes by itself when the "
                             "row changes",
                         tk_loss::column);
    if (s == "uniqueidentifier") return byte_type("BINARY", 16);
    // A hierarchyid value is at most 892 bytes: a VARBINARY keeps its keys
    // unique (a BLOB would take a prefix index only).
    if (s == "hierarchyid")
        return with_note(byte_type("VARBINARY", 892),
                         "hierarchyid kept as its bytes in VARBINARY(892) (MySQL has no such type)", tk_loss::column);
    if (s == "geography" || s == "geometry")
        return with_note(long_blob(), s + " kept as its bytes in LONGBLOB (MySQL has no such type)",
                         tk_loss::column);
    if (s == "sql_variant") {
        // The value kind decides between the text and the bytes.
        if (f.vartype == VT_BSTR)
            return with_note(long_text(), "sql_variant kept as its text in LONGTEXT", tk_loss::column);
        return with_note(long_blob(), "sql_variant kept as its bytes in LONGBLOB", tk_loss::column);
    }
    return by_kind(f);  // user types and anything newer: by the value kind
}

std::vector<sql_type_choice> sql_modern_types(const udb_schema& schema, const udb_indexes& indexes,
                                              const sql_target& t)
{
    tk_trace(1, "sql_modern_types(%d columns)", static_cast<int>(schema.size()));
    std::vector<sql_type_choice> out;
    // One null bit per nullable column, rounded up to whole bytes in row(): nine nullable columns
    // take 2 bytes.
    std::uint32_t nullable = 0;
    for (const t_ftd* f : schema) {
        out.push_back(sql_modern_type(*f, t));
        if (!f->not_null) ++nullable;
    }
    auto row = [&] {
        std::uint32_t total = (nullable + 7) / 8;
        for (const sql_type_choice& c : out) total += c.row_bytes;
        return total;
    };
    // Each pass moves one column out of the row, until the row fits or no candidate is left; in
    // that case the row stays over the limit.
    while (row() > sql_modern_row_bytes) {
        // The widest in-row variable column, one outside every key first.
        std::size_t pick = out.size();
        bool pick_keyed = true;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const sql_type_choice& c = out[i];
            // Only in-row text or byte columns of 256 row bytes or more are candidates; fixed-size
            // types have chars 0.
            if (c.long_type || c.chars == 0 || c.row_bytes < 256) continue;
            const bool keyed = indexes.is_idx_field(schema[i].name, false);
            // A column outside every key replaces a keyed pick; among picks of the same kind the
            // wider one wins.
            if (pick == out.size() || (pick_keyed && !keyed) ||
                (keyed == pick_keyed && c.row_bytes > out[pick].row_bytes)) {
                pick = i;
                pick_keyed = keyed;
            }
        }
        if (pick == out.size()) break;  // nothing left to move out of the row
        sql_type_choice& c = out[pick];
        const std::string was = c.type;
        const bool text = c.text;
        const std::uint32_t bytes = c.key_bytes;
        // The type is chosen by the column's key bytes: up to 65535 gives TEXT or BLOB, more gives
        // MEDIUMTEXT or MEDIUMBLOB.
        c = text ? long_text(bytes <= 65535 ? "TEXT" : "MEDIUMTEXT")
                 : long_blob(bytes <= 65535 ? "BLOB" : "MEDIUMBLOB");
        c.row_bytes = 12;
        c.note = was + " becomes " + c.type + ": the row would pass the 65,535 bytes MySQL takes";
        c.note_kind = tk_loss::column;
    }
    return out;
}

sql_key_choice sql_modern_key(const std::vector<std::string>& columns, bool unique,
                              const udb_schema& schema, const std::vector<sql_type_choice>& types,
                              const sql_target& t)
{
    tk_trace(1, "sql_modern_key(%d columns)", static_cast<int>(columns.size()));
    sql_key_choice k;
    k.unique = unique;
    // A key with too many columns is not created at all, and its note gives the reason.
    if (columns.size() > sql_max_key_parts(t)) {
        k.created = false;
        k.note = "it has " + std::to_string(columns.size()) + " columns; the server takes at most " +
                 std::to_string(sql_max_key_parts(t));
        return k;
    }
    std::uint32_t fixed_bytes = 0;
    std::vector<std::size_t> at;
    for (const std::string& name : columns) {
        std::size_t i = 0;
        while (i < schema.size() && !tk_iequal(schema[i].name, name)) ++i;
        TK_ASSERT(i < schema.size());
        at.push_back(i);
        k.parts.push_back({schema[i].name, 0});
        if (!types[i].long_type) fixed_bytes += types[i].key_bytes;
    }
    const bool has_long = std::any_of(at.begin(), at.end(), [&](std::size_t i) { return types[i].long_type; });
    // The key is written whole when it holds no long column and its full-length columns fit the
    // budget.
    if (!has_long && fixed_bytes <= sql_modern_key_bytes) return k;

    // Prefixes: the byte budget left by the fixed-size columns shared by the
    // long and variable columns, each taking at most its own length.
    std::vector<std::size_t> shared;
    std::uint32_t fixed_only = 0;
    for (std::size_t n = 0; n < at.size(); ++n) {
        const sql_type_choice& c = types[at[n]];
        if (c.long_type || c.chars > 0)
            shared.push_back(n);
        else
            fixed_only += c.key_bytes;
    }
    // When the fixed-size columns alone fill the budget, or there is nothing to shorten, no prefix
    // can save the key.
    if (shared.empty() || fixed_only >= sql_modern_key_bytes) {
        k.created = false;
        k.note = "its key is longer than the " + std::to_string(sql_modern_key_bytes) + " bytes the server takes";
        return k;
    }
    // The budget left by the fixed columns is split evenly: an INT with two VARCHARs gives each
    // (budget − 4) / 2 bytes, which is a quarter as many characters.
    const std::uint32_t each = (sql_modern_key_bytes - fixed_only) / static_cast<std::uint32_t>(shared.size());
    for (std::size_t n : shared) {
        const sql_type_choice& c = types[at[n]];
        const std::uint32_t unit = c.text ? utf8mb4_bytes : 1;
        std::uint32_t prefix = each / unit;
        // A variable column no longer than its share keeps its whole length; its unused share does
        // not go to the others.
        if (!c.long_type && c.chars <= prefix) continue;  // the whole column fits
        k.parts[n].prefix = std::max<std::uint32_t>(prefix, 1);
    }
    k.note = "its key is longer than the " + std::to_string(sql_modern_key_bytes) +
             " bytes the server takes or holds a TEXT/BLOB column: it indexes a prefix of ";
    bool first = true;
    for (const sql_key_part& p : k.parts)
        if (p.prefix) {
            k.note += (first ? "'" : ", '") + p.column + "' (" + std::to_string(p.prefix) + ")";
            first = false;
        }
    // A prefix could see two distinct values as equal, so a unique key with one is written as a
    // plain index.
    if (unique) {
        k.unique = false;
        k.note += "; a prefix would refuse values that are distinct, so it is a plain index, not unique";
    }
    return k;
}

std::string sql_fit_time_text(std::string_view text, int fraction)
{
    std::string s(text);
    // A year of fewer than four digits ("1-01-01") is padded.
    const std::size_t dash = s.find('-');
    // Only when a dash comes in the first three characters, the text does not start with a colon,
    // and all that comes before the dash is digits.
    if (dash != std::string::npos && dash > 0 && dash < 4 && s.find(':') != 0) {
        bool digits = true;
        for (std::size_t i = 0; i < dash; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(s[i]));
        if (digits) s.insert(0, 4 - dash, '0');
    }
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos) return s;
    // Only a fraction after the last colon is cut, so a date without a time is returned unchanged.
    const std::size_t dot = s.find('.', colon);
    if (dot == std::string::npos) return s;
    std::size_t end = dot + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    const std::size_t keep = fraction > 0 ? static_cast<std::size_t>(fraction) : 0;
    const std::size_t digits = end - dot - 1;
    if (digits <= keep) return s;
    // Extra digits are cut, not rounded: "1-01-01 10:20:30.1234567" with 6 gives "0001-01-01
    // 10:20:30.123456"; with 0 the dot goes as well.
    if (keep == 0) return s.erase(dot, end - dot);
    return s.erase(dot + 1 + keep, digits - keep);
}

std::string sql_default_expression(std::string_view stored, const sql_type_choice& type)
{
    tk_trace(1, "sql_default_expression(%s)", std::string(stored).c_str());
    std::string text;
    // Spaces are dropped and letters lowered, so "( GETDATE ( ) )" is compared as "(getdate())".
    for (char c : stored)
        if (!std::isspace(static_cast<unsigned char>(c))) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        // Only brackets that enclose the whole text: "(a)+(b)" stays.
        int depth = 0;
        bool whole = true;
        // The last character is left out of the scan: a depth that reaches 0 before it means the
        // first bracket closes early, as in "(a)+(b)" at its third character.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
            if (depth == 0) whole = false;
        }
        if (!whole) break;
        text = text.substr(1, text.size() - 2);
    }
    const bool now = text == "getdate()" || text == "current_timestamp" || text == "sysdatetime()";
    // Only a clock default on a DATETIME type gives an expression; the empty result leaves the
    // default to the caller.
    if (!now || type.fraction < 0 || type.type.rfind("DATETIME", 0) != 0) return {};
    // A source datetime, as DATETIME(3), gets "CURRENT_TIMESTAMP(3)".
    return type.fraction > 0 ? "CURRENT_TIMESTAMP(" + std::to_string(type.fraction) + ")" : "CURRENT_TIMESTAMP";
}

sql_fk_action_choice sql_fk_action_clause(int on_delete, int on_update)
{
    tk_trace(1, "sql_fk_action_clause(%d, %d)", on_delete, on_update);
    sql_fk_action_choice c;
    // CASCADE and SET NULL are written, SET DEFAULT is only noted, and NO ACTION or an unknown
    // code adds nothing: cascade on delete with set default on update gives " ON DELETE CASCADE"
    // and one note.
    const auto one = [&](int action, const char* event) {
        switch (action) {
        case udb_fk_cascade: c.clause += std::string(" ON ") + event + " CASCADE"; break;
        case udb_fk_set_null: c.clause += std::string(" ON ") + event + " SET NULL"; break;
        case udb_fk_set_default:
            c.note += std::string(c.note.empty() ? "" : "; ") + "ON " + event +
                      " SET DEFAULT left out: InnoDB refuses SET DEFAULT";
            break;
        default: break;  // NO ACTION, unknown
        }
    };
    one(on_delete, "DELETE");
    one(on_update, "UPDATE");
    return c;
}

namespace {

// The parts of a collation name between its '_', in upper case.
std::vector<std::string> name_parts(std::string_view name)
{
    // "SQL_Latin1_General_CP1_CI_AS" gives SQL, LATIN1, GENERAL, CP1, CI, AS; an empty name gives
    // one empty part.
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '_') parts.emplace_back();
        else parts.back() += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return parts;
}

bool has_part(const std::vector<std::string>& parts, std::string_view part)
{
    return std::find(parts.begin(), parts.end(), part) != parts.end();
}

// Each row ties a name to its bit in a set of offered collations and to its case and accent rules;
// first_with returns the first offered row with the rules asked for.
struct collation_row {
    const char* name;
    std::uint32_t bit;
    sql_text_rules rules;
};

// In order of preference for each pair of rules.
constexpr collation_row k_collations[] = {
    {"utf8mb4_uca1400_ai_ci", sql_coll_uca1400_ai_ci, {false, false}},
    {"utf8mb4_0900_ai_ci", sql_coll_0900_ai_ci, {false, false}},
    {"utf8mb4_unicode_ci", sql_coll_unicode_ci, {false, false}},
    {"utf8mb4_uca1400_as_ci", sql_coll_uca1400_as_ci, {false, true}},
    {"utf8mb4_0900_as_ci", sql_coll_0900_as_ci, {false, true}},
    {"utf8mb4_uca1400_ai_cs", sql_coll_uca1400_ai_cs, {true, false}},
    {"utf8mb4_uca1400_as_cs", sql_coll_uca1400_as_cs, {true, true}},
    {"utf8mb4_0900_as_cs", sql_coll_0900_as_cs, {true, true}},
    {"utf8mb4_bin", sql_coll_bin, {true, true}},
};

const char* first_with(const sql_text_rules& rules, std::uint32_t offered)
{
    for (const collation_row& row : k_collations)
        if ((offered & row.bit) && row.rules == rules) return row.name;
    return nullptr;
}

}  // namespace

std::uint32_t sql_collation_bit(std::string_view name) noexcept
{
    for (const collation_row& row : k_collations)
        if (name.size() == std::strlen(row.name) &&
            std::equal(name.begin(), name.end(), row.name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return row.bit;
    return 0;
}

std::uint32_t sql_collations_of(const sql_target& t) noexcept
{
    // The collations the server reported, with utf8mb4_bin always added; without a report the set
    // is guessed from the version: MySQL 8 adds the 0900 ones, MariaDB 10.10 and later the uca1400
    // ones.
    if (t.collations != 0) return t.collations | sql_coll_bin;
    std::uint32_t set = sql_coll_bin | sql_coll_unicode_ci;
    if (sql_is_mysql8(t)) set |= sql_coll_0900_ai_ci | sql_coll_0900_as_ci | sql_coll_0900_as_cs;
    if (t.mariadb && t.version >= 0x0A0A00)
        set |= sql_coll_uca1400_ai_ci | sql_coll_uca1400_as_ci | sql_coll_uca1400_as_cs | sql_coll_uca1400_ai_cs;
    return set;
}

const std::vector<sql_dump_target>& sql_dump_targets()
{
    static const std::vector<sql_dump_target> targets = {
        {"any", {sql_ver_modern_mysql, false, 0}, "MySQL 5.7.8 or later and MariaDB 10.3 or later"},
        {"mysql-5.7", {sql_ver_modern_mysql, false, 0}, "MySQL 5.7.8 or later"},
        {"mysql-8.0", {0x080010, false, 0}, "MySQL 8.0.16 or later"},
        {"mariadb-10.3", {sql_ver_modern_mariadb, true, 0}, "MariaDB 10.3 or later"},
        {"mariadb-10.10", {0x0A0A00, true, 0}, "MariaDB 10.10 or later"},
    };
    return targets;
}

const sql_dump_target* sql_dump_target_named(std::string_view name) noexcept
{
    const std::vector<sql_dump_target>& targets = sql_dump_targets();
    // An empty name picks the first entry, "any"; an unknown name gives nullptr.
    if (name.empty()) return &targets.front();
    for (const sql_dump_target& t : targets)
        if (name == t.name) return &t;
    return nullptr;
}

std::optional<sql_text_rules> sql_source_text_rules(std::string_view collation)
{
    if (collation.empty()) return std::nullopt;
    const std::vector<std::string> parts = name_parts(collation);
    // A binary source is sensitive to both; otherwise only the CS and AS parts count, so
    // "Latin1_General_CI_AS" is case-insensitive and accent-sensitive, and a name with neither
    // part is insensitive to both.
    if (has_part(parts, "BIN") || has_part(parts, "BIN2")) return sql_text_rules{true, true};
    return sql_text_rules{has_part(parts, "CS"), has_part(parts, "AS")};
}

std::optional<sql_text_rules> sql_dest_text_rules(std::string_view collation)
{
    if (collation.empty()) return std::nullopt;
    const std::vector<std::string> parts = name_parts(collation);
    if (has_part(parts, "BIN")) return sql_text_rules{true, true};
    const bool cs = has_part(parts, "CS");
    // A case-sensitive destination keeps accents apart unless it is marked AI; otherwise only AS
    // does: utf8mb4_uca1400_ai_cs is case-sensitive and accent-insensitive, utf8mb4_unicode_ci
    // insensitive to both.
    return sql_text_rules{cs, cs ? !has_part(parts, "AI") : has_part(parts, "AS")};
}

std::string sql_text_rules_text(const sql_text_rules& rules)
{
    return std::string(rules.case_sensitive ? "case-sensitive" : "case-insensitive") + ", " +
           (rules.accent_sensitive ? "accent-sensitive" : "accent-insensitive");
}

sql_collation_choice sql_modern_collation_choice(std::string_view source_collation, const sql_target& t)
{
    tk_trace(1, "sql_modern_collation(%s)", std::string(source_collation).c_str());
    const std::optional<sql_text_rules> rules = sql_source_text_rules(source_collation);
    if (!rules) return {};
    const std::vector<std::string> parts = name_parts(source_collation);
    // A binary source goes to utf8mb4_bin even where a collation that is sensitive to both is
    // offered and would match its rules first.
    if (has_part(parts, "BIN") || has_part(parts, "BIN2")) return {"utf8mb4_bin", false};
    const std::uint32_t offered = sql_collations_of(t);
    if (const char* exact = first_with(*rules, offered)) return {exact, false};
    // For a case-insensitive, accent-sensitive source, MySQL 8 gives utf8mb4_0900_as_ci; MySQL 5.7
    // offers none, so the accent-folding fallback is used.
    if (rules->case_sensitive) {
        // Accents kept apart as well: nothing the source holds apart meets.
        const char* strict = first_with({true, true}, offered);
        return {strict ? strict : "utf8mb4_bin", false};
    }
    const char* folded = first_with({false, false}, offered);
    // The flag is set only for this fallback, where accents the source keeps apart fold together;
    // utf8mb4_unicode_ci is taken when the offered set has no collation that folds both.
    return {folded ? folded : "utf8mb4_unicode_ci", true};
}

std::string sql_modern_collation(std::string_view source_collation, const sql_target& t)
{
    return sql_modern_collation_choice(source_collation, t).name;
}
