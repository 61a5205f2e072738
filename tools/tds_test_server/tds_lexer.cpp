// T-SQL tokenizer (see tds_lexer.h).
#include "tds_lexer.h"

#include <cctype>

#include "tds_text.h"

namespace tds {
namespace {

bool name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80; }

int count_lines(std::string_view s, size_t from, size_t to)
{
    int n = 0;
    for (size_t i = from; i < to; ++i) n += s[i] == '\n';
    return n;
}

} // namespace

bool is_word(const token& t, std::string_view word) { return t.kind == tok::name && ci_equal(t.text, word); }

bool is_reserved(std::string_view w)
{
    static constexpr const char* words[] = {
        "ADD", "ALL", "ALTER", "AND", "AS", "ASC", "BEGIN", "BETWEEN", "BY", "CASE", "CHECK", "CLUSTERED",
        "COLUMN", "CONSTRAINT", "CREATE", "DATABASE", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE",
        "END", "EXEC", "EXECUTE", "EXISTS", "FOREIGN", "FROM", "GROUP", "HAVING", "IDENTITY", "IF", "IN",
        "INDEX", "INSERT", "INTO", "IS", "JOIN", "KEY", "LIKE", "NOT", "NULL", "ON", "OR", "ORDER", "PRIMARY",
        "PROCEDURE", "PROC", "REFERENCES", "SELECT", "SET", "TABLE", "TOP", "UNION", "UNIQUE", "UPDATE", "USE",
        "VALUES", "VIEW", "WHERE", "WITH"};
    for (const char* k : words)
        if (ci_equal(w, k)) return true;
    return false;
}

std::vector<token> tokenize(std::string_view s, bool quoted_identifier)
{
    std::vector<token> out;
    size_t i = 0;
    int line = 1;
    auto push = [&](tok kind, std::string text, size_t b) {
        token t;
        t.kind = kind;
        t.text = std::move(text);
        t.begin = b;
        t.end = i;
        t.line = line;
        line += count_lines(s, b, i);
        out.push_back(std::move(t));
    };
    // Reads a delimited run closed by `close`, where a doubled `close` stands for one.
    auto delimited = [&](char close, const char* what) {
        std::string v;
        const size_t start = i;
        for (;;) {
            if (i >= s.size()) throw lex_error{std::string("unterminated ") + what, line};
            if (s[i] == close) {
                if (i + 1 < s.size() && s[i + 1] == close) {
                    v += close;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            v += s[i++];
        }
        (void)start;
        return v;
    };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            int depth = 0;
            const int start_line = line;
            do {
                if (i + 1 >= s.size()) throw lex_error{"unterminated comment", start_line};
                if (s[i] == '/' && s[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (s[i] == '*' && s[i + 1] == '/') {
                    --depth;
                    i += 2;
                } else {
                    line += s[i] == '\n';
                    ++i;
                }
            } while (depth > 0);
            continue;
        }
        const size_t b = i;
        if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
            i += 2;
            std::string v = delimited('\'', "string");
            push(tok::nstring, std::move(v), b);
            continue;
        }
        if (c == '\'') {
            ++i;
            std::string v = delimited('\'', "string");
            push(tok::string, std::move(v), b);
            continue;
        }
        if (c == '[') {
            ++i;
            std::string v = delimited(']', "bracketed name");
            push(tok::qname, std::move(v), b);
            continue;
        }
        if (c == '"') {
            ++i;
            std::string v = delimited('"', "quoted name");
            push(quoted_identifier ? tok::qname : tok::string, std::move(v), b);
            continue;
        }
        if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i += 2;
            while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
            push(tok::hex, std::string(s.substr(b + 2, i - b - 2)), b);
            continue;
        }
        if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t k = i + 1;
                if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    i = k;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
                }
            }
            push(tok::number, std::string(s.substr(b, i - b)), b);
            continue;
        }
        if (c == '@') {
            ++i;
            while (i < s.size() && (name_char(static_cast<unsigned char>(s[i])))) ++i;
            push(tok::variable, std::string(s.substr(b, i - b)), b);
            continue;
        }
        // A currency sign other than $ before a number: one operator token,
        // so that money constants like €12.50 read as $12.50 do.
        if (c >= 0x80 && i + 1 < s.size()) {
            static constexpr std::string_view signs[] = {"\xC2\xA3", "\xC2\xA5", "\xE2\x82\xAC"};  // £ ¥ €
            bool sign = false;
            for (std::string_view g : signs) {
                const size_t after = i + g.size();
                if (s.substr(i, g.size()) == g && after < s.size() &&
                    (std::isdigit(static_cast<unsigned char>(s[after])) || s[after] == '.' || s[after] == '-' || s[after] == '+')) {
                    i = after;
                    push(tok::op, std::string(g), b);
                    sign = true;
                    break;
                }
            }
            if (sign) continue;
        }
        if (name_start(c)) {
            while (i < s.size() && name_char(static_cast<unsigned char>(s[i]))) ++i;
            push(tok::name, std::string(s.substr(b, i - b)), b);
            continue;
        }
        // Operators: two-character ones first.
        static constexpr const char* two[] = {"<=", ">=", "<>", "!=", "!<", "!>"};
        bool done = false;
        for (const char* op : two)
            if (s.substr(i, 2) == op) {
                i += 2;
                push(tok::op, op, b);
                done = true;
                break;
            }
        if (done) continue;
        ++i;
        push(tok::op, std::string(1, static_cast<char>(c)), b);
    }
    token e;
    e.kind = tok::end;
    e.begin = e.end = s.size();
    e.line = out.empty() ? line : out.back().line;  // errors at the end name the last line with text
    out.push_back(e);
    return out;
}

} // namespace tds
