// T-SQL tokens for the query and routine translators.
#include "SQL/sql_tsql_lex.h"

#include <cctype>
#include <stdexcept>

namespace {

// Bytes of 0x80 and above count as word characters, so UTF-8 letters in a name stay inside one
// word token; '@', '#' and '$' join words the same way.
bool word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Past a comment starting at `i` (the text there is "--" or "/*").
std::size_t skip_comment(std::string_view s, std::size_t i)
{
    // A "--" comment ends just past its line feed, or at the end of the text when no line feed
    // follows.
    if (s[i] == '-') {
        const std::size_t nl = s.find('\n', i);
        return nl == std::string_view::npos ? s.size() : nl + 1;
    }
    int depth = 0;
    while (i + 1 < s.size()) {
        if (s[i] == '/' && s[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (s[i] == '*' && s[i + 1] == '/') {
            i += 2;
            if (--depth == 0) return i;
        } else {
            ++i;
        }
    }
    throw std::invalid_argument("an unclosed comment");
}

// A quoted part ('...', [...], "...") from `i` (just past the opening
// character) to its closing one, doubled closers read as one.
std::string quoted(std::string_view s, std::size_t& i, char close, const char* what)
{
    std::string out;
    for (;; ++i) {
        if (i >= s.size()) throw std::invalid_argument(std::string("an unclosed ") + what);
        // A doubled closer is read as one literal character, so 'it''s' gives the text it's, and
        // [a]]b] gives a]b.
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close) {
                out += close;
                ++i;
                continue;
            }
            ++i;
            return out;
        }
        out += s[i];
    }
}

}  // namespace

std::vector<tsql_token> tsql_tokenize(std::string_view s)
{
    std::vector<tsql_token> out;
    std::size_t i = 0;
    // The lookahead gives '\0' past the end, so the checks of i + 1 and i + 2 never read outside
    // the text.
    const auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if ((c == '-' && at(i + 1) == '-') || (c == '/' && at(i + 1) == '*')) {
            i = skip_comment(s, i);
            continue;
        }
        tsql_token t;
        t.offset = i;
        if (c == '[' || c == '"') {
            t.kind = tsql_tok::name;
            ++i;
            t.text = quoted(s, i, c == '[' ? ']' : '"', "quoted name");
        } else if (c == '\'' || ((c == 'N' || c == 'n') && at(i + 1) == '\'')) {
            t.kind = tsql_tok::string;
            i += c == '\'' ? 1 : 2;
            t.text = quoted(s, i, '\'', "string");
        } else if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
            t.kind = tsql_tok::hex;
            t.text = "0x";
            for (i += 2; std::isxdigit(static_cast<unsigned char>(at(i))); ++i) t.text += s[i];
        } else if (digit(c) || (c == '.' && digit(at(i + 1)))) {
            t.kind = tsql_tok::number;
            while (digit(at(i)) || at(i) == '.') t.text += s[i++];
            // The exponent is taken only when a digit follows the 'e' or its sign: "1e5" is one
            // number, but "1e" reads as the number "1" followed by the word "e".
            if ((at(i) == 'e' || at(i) == 'E') && (digit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && digit(at(i + 2))))) {
                t.text += s[i++];
                if (at(i) == '+' || at(i) == '-') t.text += s[i++];
                while (digit(at(i))) t.text += s[i++];
            }
        } else if (word_char(c)) {
            // A word that starts with '@' is a variable, "@@rowcount" included; any other word
            // character starts a plain word.
            t.kind = c == '@' ? tsql_tok::variable : tsql_tok::word;
            while (i < s.size() && word_char(s[i])) t.text += s[i++];
        } else {
            t.kind = tsql_tok::op;
            // A two-character operator wins over its first character alone: "<=" is one token,
            // while "<" followed by a space is "<" alone.
            static const char* const two[] = {"<>", "!=", "<=", ">=", "!<", "!>"};
            t.text = std::string(1, c);
            for (const char* op : two)
                if (c == op[0] && at(i + 1) == op[1]) t.text = op;
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    // The closing end token has empty text and the offset of the text's end, so a reader can stop
    // there without an index check.
    tsql_token end;
    end.offset = s.size();
    out.push_back(end);
    return out;
}
