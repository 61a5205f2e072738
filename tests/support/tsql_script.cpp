// Test-only reader of a T-SQL sample script: a small lexer and a statement
// walker that picks out tables, keys, indexes and INSERT rows (see
// tsql_script.h). It shares no code with the product or the test server.
#include "support/tsql_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tabulon_test {

namespace {

// word is a bare word (keyword, name, @variable), ident a quoted name, string a quoted text, hex
// the digits after 0x, punct any other single character, and end the sentinel after the last
// token.
enum class tok { word, ident, string, number, hex, punct, end };

struct token {
    tok kind = tok::end;
    std::string text;  // identifier and string text unquoted; hex digits without 0x
    // Line where the token starts, used in error messages.
    int line = 0;
};

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// @, # and $ count as word characters, so variables and names such as #tmp lex as a single word.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$'; }

std::vector<token> lex(const std::string& s)
{
    std::vector<token> out;
    int line = 1;
    std::size_t i = 0;
    auto fail = [&](const char* what) { throw std::runtime_error("script line " + std::to_string(line) + ": " + what); };
    // Reads a quoted run closed by `q`, where a doubled `q` stands for one.
    auto quoted = [&](char q) {
        std::string text;
        // Starts one past the opening quote; a doubled quote yields one, so 'O''Brien' gives
        // O'Brien and [a]]b] gives a]b, and newlines inside still advance the line count.
        for (++i;; ++i) {
            if (i >= s.size()) fail("unterminated quote");
            if (s[i] == '\n') ++line;
            if (s[i] == q) {
                if (i + 1 < s.size() && s[i + 1] == q) {
                    text += q;
                    ++i;
                    continue;
                }
                ++i;
                return text;
            }
            text += s[i];
        }
    };
    while (i < s.size()) {
        const char c = s[i];
        // Saved before a multi-line token moves line, so each token carries the line where it
        // starts.
        const int at = line;
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            if (close == std::string::npos) fail("unterminated comment");
            // Counts the newlines inside the block comment so that later tokens keep correct line
            // numbers.
            line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(close), '\n'));
            i = close + 2;
        } else if (c == '\'') {
            out.push_back({tok::string, quoted('\''), at});
        } else if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
            // Skips the N prefix; N'..' becomes the same string token as '..'.
            ++i;
            out.push_back({tok::string, quoted('\''), at});
        } else if (c == '"') {
            out.push_back({tok::ident, quoted('"'), at});
        } else if (c == '[') {
            out.push_back({tok::ident, quoted(']'), at});
        } else if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            std::size_t k = i + 2;
            while (k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k]))) ++k;
            // Keeps only the hex digits, so "0x1F" gives "1F" and a bare "0x" gives an empty hex
            // token.
            out.push_back({tok::hex, s.substr(i + 2, k - i - 2), at});
            i = k;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            std::size_t k = i;
            while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '.')) ++k;
            if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
                ++k;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
            }
            out.push_back({tok::number, s.substr(i, k - i), at});
            i = k;
        } else if (word_char(c)) {
            std::size_t k = i;
            while (k < s.size() && word_char(s[k])) ++k;
            out.push_back({tok::word, s.substr(i, k - i), at});
            i = k;
        } else {
            out.push_back({tok::punct, std::string(1, c), at});
            ++i;
        }
    }
    // The end token is the last element; peek and take clamp to it, so reading past the script
    // keeps returning end.
    out.push_back({tok::end, "", line});
    return out;
}

// What a value literal was, before it is put into its column's text.
struct literal {
    enum kind_t { null, string, number, hex } kind = null;
    std::string text;
};

class walker {
public:
    explicit walker(std::vector<token> toks) : m_t(std::move(toks)) {}
    script_database run();

private:
    const token& peek(std::size_t ahead = 0) const { return m_t[std::min(m_p + ahead, m_t.size() - 1)]; }
    // m_p still advances past the end; only the returned index is clamped.
    const token& take() { return m_t[std::min(m_p++, m_t.size() - 1)]; }
    bool is_word(const char* w, std::size_t ahead = 0) const
    {
        return peek(ahead).kind == tok::word && lower(peek(ahead).text) == w;
    }
    bool is_punct(char c) const { return peek().kind == tok::punct && peek().text[0] == c; }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("script line " + std::to_string(peek().line) + ": " + what + " at '" + peek().text + "'");
    }
    void expect(char c)
    {
        if (!is_punct(c)) fail(std::string("expected ") + c);
        ++m_p;
    }
    // Only the last part of a dotted name is kept: "dbo.Orders" gives Orders and "[dbo].[Order
    // Details]" gives Order Details.
    std::string name();  // identifier, the last part of a dotted name
    std::vector<std::string> name_list();
    void skip_balanced();  // from '(' to its ')'
    void skip_element();   // to the ',' or ')' that ends a table element
    script_table& table_named(const std::string& n);

    void create_table();
    void create_index();
    void alter_table();
    void constraint(script_table& t, const std::string& cname);
    void insert();
    literal value();
    std::optional<std::string> cell(const script_column& c, const literal& v) const;

    std::vector<token> m_t;
    std::size_t m_p = 0;
    std::string m_dateformat = "mdy";
    script_database m_db;
};

std::string walker::name()
{
    if (peek().kind != tok::ident && peek().kind != tok::word) fail("expected a name");
    std::string n = take().text;
    while (is_punct('.') && (peek(1).kind == tok::ident || peek(1).kind == tok::word)) {
        ++m_p;
        n = take().text;
    }
    return n;
}

std::vector<std::string> walker::name_list()
{
    std::vector<std::string> out;
    expect('(');
    for (;;) {
        out.push_back(name());
        // ASC and DESC are skipped; key order alone is kept.
        if (is_word("asc") || is_word("desc")) ++m_p;
        if (is_punct(')')) break;
        expect(',');
    }
    expect(')');
    return out;
}

// Must start on '('; consumes up to and including the matching ')'.
void walker::skip_balanced()
{
    int depth = 0;
    do {
        if (peek().kind == tok::end) fail("unbalanced parentheses");
        if (is_punct('(')) ++depth;
        if (is_punct(')')) --depth;
        ++m_p;
    } while (depth > 0);
}

void walker::skip_element()
{
    // Nested parentheses are skipped whole, so "DEFAULT (getdate())" or "IDENTITY (1, 1)" does not
    // end the element early.
    while (!is_punct(',') && !is_punct(')')) {
        if (peek().kind == tok::end) fail("unterminated table");
        if (is_punct('(')) skip_balanced();
        else ++m_p;
    }
}

script_table& walker::table_named(const std::string& n)
{
    for (auto& t : m_db.tables)
        if (lower(t.name) == lower(n)) return t;
    // fail throws, so this point never returns.
    fail("unknown table " + n);
}

void walker::constraint(script_table& t, const std::string& cname)
{
    if (is_word("primary") || is_word("unique")) {
        const bool primary = is_word("primary");
        ++m_p;
        if (is_word("key")) ++m_p;
        if (is_word("clustered") || is_word("nonclustered")) ++m_p;
        // An unnamed inline constraint gets an empty name; UNIQUE is stored as an index with
        // primary false.
        t.indexes.push_back({cname, name_list(), primary});
    } else if (is_word("foreign")) {
        ++m_p;
        if (!is_word("key")) fail("expected KEY");
        ++m_p;
        script_foreign_key fk;
        fk.name = cname;
        fk.table = t.name;
        fk.columns = name_list();
        if (!is_word("references")) fail("expected REFERENCES");
        ++m_p;
        fk.ref_table = name();
        fk.ref_columns = name_list();
        m_db.foreign_keys.push_back(fk);
    }
    // CHECK and DEFAULT constraints carry nothing the comparison needs.
}

void walker::create_table()
{
    script_table t;
    t.name = name();
    expect('(');
    m_db.tables.push_back(t);
    // tab refers to the element just pushed; no table is added to m_db.tables while it is in use.
    script_table& tab = m_db.tables.back();
    for (;;) {
        if (is_word("constraint")) {
            ++m_p;
            const std::string cname = name();
            constraint(tab, cname);
        } else if (is_word("primary") || is_word("unique") || is_word("foreign") || is_word("check")) {
            constraint(tab, "");
        } else {
            script_column c;
            c.name = name();
            c.type = lower(name());
            if (is_punct('(')) {
                ++m_p;
                // "nvarchar(40)" gives 40; "(max)" is a word, so length stays 0, and the next line
                // skips that token either way.
                if (peek().kind == tok::number) c.length = std::stoi(peek().text);
                ++m_p;
                if (is_punct(',')) {
                    ++m_p;
                    // The second number is the scale, so "decimal(10,2)" gives scale 2.
                    c.scale = std::stoi(take().text);
                }
                expect(')');
            }
            const std::size_t from = m_p;
            skip_element();
            // The rest of the column definition, parentheses included, is scanned for IDENTITY.
            for (std::size_t k = from; k < m_p; ++k)
                if (m_t[k].kind == tok::word && lower(m_t[k].text) == "identity") c.identity = true;
            tab.columns.push_back(c);
        }
        // After a column this finds the ',' or ')' at once; after a constraint it skips what
        // constraint() left unread, such as a CHECK expression.
        skip_element();
        if (is_punct(')')) break;
        expect(',');
    }
    // Consumes the ')' that closes the table.
    ++m_p;
}

void walker::create_index()
{
    // CREATE [UNIQUE] [CLUSTERED|NONCLUSTERED] INDEX name ON table (columns)
    while (!is_word("index")) ++m_p;
    ++m_p;
    script_index ix;
    ix.name = name();
    if (!is_word("on")) fail("expected ON");
    ++m_p;
    script_table& t = table_named(name());
    ix.columns = name_list();
    t.indexes.push_back(ix);
}

void walker::alter_table()
{
    script_table& t = table_named(name());
    // An ALTER TABLE without ADD CONSTRAINT is passed over; run() skips its remaining tokens one
    // by one.
    if (!is_word("add")) return;  // NOCHECK / CHECK CONSTRAINT ALL
    ++m_p;
    if (!is_word("constraint")) return;
    ++m_p;
    const std::string cname = name();
    constraint(t, cname);
}

literal walker::value()
{
    if (is_word("null")) {
        ++m_p;
        return {};
    }
    bool negative = false;
    // A sign is its own punct token; only '-' reaches the number text, "+5" becomes "5", and a
    // sign before a string or hex literal is dropped.
    if (is_punct('-') || is_punct('+')) negative = take().text == "-";
    const token& v = take();
    switch (v.kind) {
    case tok::string: return {literal::string, v.text};
    case tok::number: return {literal::number, (negative ? "-" : "") + v.text};
    case tok::hex: return {literal::hex, v.text};
    // Steps back so the error names the token that is not a value.
    default: --m_p; fail("unexpected value");
    }
}

void walker::insert()
{
    if (is_word("into")) ++m_p;
    script_table& t = table_named(name());
    std::vector<std::size_t> positions;
    if (is_punct('(')) {
        for (const auto& n : name_list()) {
            std::size_t k = 0;
            while (k < t.columns.size() && lower(t.columns[k].name) != lower(n)) ++k;
            if (k == t.columns.size()) fail("unknown column " + n);
            positions.push_back(k);
        }
    } else {
        // Without a column list, the values fill every column in table order.
        for (std::size_t k = 0; k < t.columns.size(); ++k) positions.push_back(k);
    }
    if (!is_word("values")) fail("expected VALUES");
    ++m_p;
    do {
        if (is_punct(',')) ++m_p;
        expect('(');
        // The row is sized to all columns, so columns missing from the list stay empty optionals,
        // that is NULL.
        db_row row(t.columns.size());
        for (std::size_t k = 0; k < positions.size(); ++k) {
            if (k > 0) expect(',');
            row[positions[k]] = cell(t.columns[positions[k]], value());
        }
        expect(')');
        t.rows.push_back(row);
    } while (is_punct(','));
}

// Code points of a UTF-8 text.
std::size_t characters(const std::string& s)
{
    // Counts the bytes that are not continuation bytes (10xxxxxx), so the two bytes of "é" count
    // as one character.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string upper_hex(std::string h)
{
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
}

// A number text with exactly `scale` decimals ("32.38", 4 -> "32.3800").
std::string fixed_decimals(const std::string& n, int scale)
{
    std::string whole = n, frac;
    if (const auto dot = n.find('.'); dot != std::string::npos) {
        whole = n.substr(0, dot);
        frac = n.substr(dot + 1);
    }
    // "-.5" at scale 2 gives whole "-0" and fraction "5", then "-0.50".
    if (whole.empty() || whole == "-") whole += "0";
    if (static_cast<int>(frac.size()) > scale) throw std::runtime_error("more decimals than the column keeps: " + n);
    frac.append(static_cast<std::size_t>(scale) - frac.size(), '0');
    // At scale 0 the dot is left out, so "7" stays "7".
    return scale > 0 ? whole + "." + frac : whole;
}

// 'M/D/YYYY[ HH:MM[:SS]]' in the script's DATEFORMAT, or ISO 'YYYY-MM-DD...'.
std::string date_text(const std::string& s, const std::string& format)
{
    int a = 0, b = 0, c = 0, hh = 0, mi = 0, ss = 0;
    char s1 = 0, s2 = 0;
    // Time fields are optional and stay 0; fewer than five date fields, or two different
    // separators, are rejected.
    int n = std::sscanf(s.c_str(), "%d%c%d%c%d %d:%d:%d", &a, &s1, &b, &s2, &c, &hh, &mi, &ss);
    if (n < 5 || s1 != s2) throw std::runtime_error("not a date: " + s);
    int y = 0, m = 0, d = 0;
    // A first field over 31 is read as the year whatever the DATEFORMAT, so "1996-07-04" gives
    // 1996-07-04; in mdy, "7/4/1996" gives the same date.
    if (a > 31 || format == "ymd") y = a, m = b, d = c;
    else if (format == "mdy") m = a, d = b, y = c;
    else if (format == "dmy") d = a, m = b, y = c;
    else throw std::runtime_error("DATEFORMAT not read: " + format);
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mi, ss);
    return out;
}

std::optional<std::string> walker::cell(const script_column& c, const literal& v) const
{
    const std::string& t = c.type;
    // NULL comes out as NULL whatever the column type.
    if (v.kind == literal::null) return std::nullopt;
    if (t == "datetime" || t == "smalldatetime") return date_text(v.text, m_dateformat);
    if (t == "money" || t == "smallmoney") return fixed_decimals(v.text, 4);
    if (t == "decimal" || t == "numeric") return fixed_decimals(v.text, c.scale);
    if (t == "real") {
        char b[64];
        // Parsed as a float and printed with six decimals, so the value carries single-precision
        // rounding, as a REAL column would.
        std::snprintf(b, sizeof b, "%.6f", static_cast<double>(std::strtof(v.text.c_str(), nullptr)));
        return std::string(b);
    }
    if (t == "float") {
        char b[64];
        std::snprintf(b, sizeof b, "%.6f", std::strtod(v.text.c_str(), nullptr));
        return std::string(b);
    }
    // Any numeral other than zero gives "1"; text that strtod cannot read gives "0".
    if (t == "bit") return std::string(std::strtod(v.text.c_str(), nullptr) != 0 ? "1" : "0");
    if (t == "binary" || t == "varbinary" || t == "image") {
        std::string h = upper_hex(v.text);
        // binary(n) is padded on the right with '0' digits to 2n hex digits, so binary(4) with
        // 0x1F gives "1F000000".
        if (t == "binary" && h.size() < static_cast<std::size_t>(2 * c.length)) h.append(2 * c.length - h.size(), '0');
        return h;
    }
    if (t == "uniqueidentifier") {
        std::string h;
        // Keeps only hex digits, dropping the dashes and braces of a GUID text.
        for (char ch : v.text)
            if (std::isxdigit(static_cast<unsigned char>(ch))) h += ch;
        return upper_hex(h);
    }
    if ((t == "char" || t == "nchar") && c.length > 0) {
        std::string s = v.text;
        const std::size_t n = characters(s);
        // Padding counts characters, not bytes; a value already n characters long or longer is
        // kept as written.
        if (n < static_cast<std::size_t>(c.length)) s.append(c.length - n, ' ');
        return s;
    }
    return v.text;
}

script_database walker::run()
{
    while (peek().kind != tok::end) {
        if (is_word("create") && is_word("table", 1)) {
            m_p += 2;
            create_table();
        } else if (is_word("create") && (is_word("index", 1) || is_word("index", 2) || is_word("index", 3))) {
            create_index();
        } else if (is_word("alter") && is_word("table", 1)) {
            m_p += 2;
            alter_table();
        } else if (is_word("insert")) {
            ++m_p;
            insert();
        } else if (is_word("set") && is_word("dateformat", 1)) {
            m_p += 2;
            // Takes the next token in lower case, so "SET DATEFORMAT DMY" gives "dmy"; it applies
            // to the INSERTs that follow.
            m_dateformat = lower(take().text);
        } else {
            // Every other token is skipped one at a time, so GO, USE, SET options and procedure
            // bodies are passed over.
            ++m_p;
        }
    }
    return std::move(m_db);
}

std::string show(const std::optional<std::string>& cell)
{
    if (!cell) return "NULL";
    // Cells longer than 60 bytes are cut and marked with "..." to keep messages short.
    return "'" + (cell->size() > 60 ? cell->substr(0, 60) + "..." : *cell) + "'";
}

std::string show(const db_row& row)
{
    std::string out = "(";
    for (std::size_t k = 0; k < row.size(); ++k) out += (k ? ", " : "") + show(row[k]);
    return out + ")";
}

}  // namespace

const script_table& script_database::table(const std::string& name) const
{
    for (const auto& t : tables)
        if (lower(t.name) == lower(name)) return t;
    throw std::out_of_range("no table " + name + " in the script");
}

script_database read_tsql_script(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    // The whole file is lexed first; the walker then runs once over the tokens.
    return walker(lex(text.str())).run();
}

std::string mariadb_select(const script_table& table)
{
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        const auto& c = table.columns[k];
        const std::string q = "`" + c.name + "`";
        if (k) sql += ", ";
        // Each expression matches the text cell() writes for that column type, so the selected
        // rows compare equal to the script's rows.
        if (c.type == "datetime" || c.type == "smalldatetime") sql += "DATE_FORMAT(" + q + ", '%Y-%m-%d %H:%i:%s')";
        else if (c.type == "binary" || c.type == "varbinary" || c.type == "image" || c.type == "uniqueidentifier")
            sql += "HEX(" + q + ")";
        else if (c.type == "real" || c.type == "float") sql += "CAST(" + q + " AS DECIMAL(38,6))";
        else if (c.type == "bit") sql += q + "+0";
        else sql += q;
    }
    return sql + " FROM `" + table.name + "`";
}

std::string row_difference(std::vector<db_row> expected, std::vector<db_row> actual)
{
    // Sorting both lists makes row order irrelevant while keeping duplicates, so a missing or
    // extra duplicate row still shows as a difference.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    for (std::size_t k = 0; k < std::max(expected.size(), actual.size()); ++k) {
        if (k >= expected.size()) return "unexpected row " + show(actual[k]);
        if (k >= actual.size()) return "missing row " + show(expected[k]);
        // Reports only the first difference after sorting; one wrong row can make the following
        // pairs differ too.
        if (expected[k] != actual[k]) return "expected " + show(expected[k]) + ", got " + show(actual[k]);
    }
    return {};
}

}  // namespace tabulon_test
