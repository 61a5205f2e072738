// SQL Server expressions as MySQL text: a tokenizer and a recursive-descent
// parser that writes the MySQL form while it reads and refuses whatever has
// no exact counterpart.
#include "SQL/sql_expr.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "SQL/sql_util.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"

namespace {

struct refusal {
    std::string why;
};

enum class tok { word, name, number, string, hex, op, end };

struct token {
    tok kind = tok::end;
    std::string text;  // a word or name as written (unquoted), a string's value, an operator
};

std::vector<token> tokenize(std::string_view s)
{
    std::vector<token> out;
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        token t;
        if (c == '[' || c == '"') {
            const char close = c == '[' ? ']' : '"';
            t.kind = tok::name;
            for (++i;; ++i) {
                if (i >= s.size()) throw refusal{"an unclosed quoted name"};
                if (s[i] == close) {
                    if (at(i + 1) == close) {
                        t.text += close;
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += s[i];
            }
        } else if (c == '\'' || ((c == 'N' || c == 'n') && at(i + 1) == '\'')) {
            t.kind = tok::string;
            i += c == '\'' ? 1 : 2;
            for (;; ++i) {
                if (i >= s.size()) throw refusal{"an unclosed string"};
                if (s[i] == '\'') {
                    if (at(i + 1) == '\'') {
                        t.text += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text += s[i];
            }
        } else if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
            t.kind = tok::hex;
            t.text = "0x";
            for (i += 2; std::isxdigit(static_cast<unsigned char>(at(i))); ++i) t.text += s[i];
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(at(i + 1))))) {
            t.kind = tok::number;
            while (std::isdigit(static_cast<unsigned char>(at(i))) || at(i) == '.') t.text += s[i++];
            if (at(i) == 'e' || at(i) == 'E') {
                t.text += s[i++];
                if (at(i) == '+' || at(i) == '-') t.text += s[i++];
                while (std::isdigit(static_cast<unsigned char>(at(i)))) t.text += s[i++];
            }
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#' ||
                   static_cast<unsigned char>(c) >= 0x80) {
            t.kind = tok::word;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '@' ||
                                    s[i] == '#' || s[i] == '$' || static_cast<unsigned char>(s[i]) >= 0x80))
                t.text += s[i++];
        } else {
            t.kind = tok::op;
            static const char* const two[] = {"<>", "!=", "<=", ">=", "!<", "!>"};
            t.text = std::string(1, c);
            for (const char* op : two)
                if (c == op[0] && at(i + 1) == op[1]) t.text = op;
            i += t.text.size();
        }
        out.push_back(std::move(t));
    }
    out.push_back(token{});
    return out;
}

// `single`: SQL Server's real, computed in single precision there and in
// double precision by MySQL: only compared, and only with values it holds
// exactly on both sides (integers, float and real).
enum class kind { integer, exact, floating, single, text, date, other, boolean, null_value };

bool numeric(kind k) { return k == kind::integer || k == kind::exact || k == kind::floating; }

// One translated part of the expression.
struct node {
    std::string sql;
    kind k = kind::other;
    std::string collation;  // text: the source collation of the column it comes from
    bool has_column = false;
    bool literal = false;   // a string literal (value in `value`)
    std::string value;
    bool iso_dates = false; // a date column whose type reads 'YYYY-MM-DD' the same in every setting
    bool clock = false;     // the current date and time (getdate() ...)
    bool time_only = false; // a time column (compared with a date and time otherwise than the source)
    // Text of a non-Unicode column (or of unknown type): its LIKE ignores
    // the value's trailing blanks.
    bool padded = false;
};

std::string quote_name(const std::string& name) { return sql_quote_name(name); }

std::string string_literal(const std::string& value) { return sql_string_literal(value); }

// How far text comparisons on the destination column agree with the
// source's: 0 not at all, 1 equality (=, <>, IN, LIKE), 2 order too.
int text_compare_level(const std::string& source_collation, const sql_target& t)
{
    const std::string dest = sql_modern_collation(source_collation, t);
    if (dest.empty()) return 0;
    // The 0900 collations of MySQL 8 do not ignore trailing blanks, as SQL
    // Server's comparisons do.
    if (dest.find("_0900_") != std::string::npos) return 0;
    // A collation that folds what the source keeps apart (accents), or the
    // reverse, compares otherwise.
    if (sql_source_text_rules(source_collation) != sql_dest_text_rules(dest)) return 0;
    std::string name = source_collation;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.ends_with("_BIN2")) return 2;  // code-point order, as utf8mb4_bin
    return 1;
}

// T-SQL LIKE patterns as an anchored regular expression with the same
// matches. Written in the part every server's REGEXP reads alike (MySQL
// 5.7's POSIX library, MySQL 8's ICU, MariaDB's PCRE): ^ $ . * ( | ) and
// bracket classes, no flags. The case rule is written into the pattern
// (both cases of every letter under a case-insensitive collation), since
// the destination collation may compare otherwise.
struct like_rules {
    bool binary = false;  // _BIN, _BIN2: code-point order
    bool fold = false;    // case-insensitive
    bool accents = true;  // accent-sensitive
};

like_rules like_rules_of(const std::string& collation)
{
    std::string name = collation;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.empty()) throw refusal{"LIKE with a [ ] class on a column whose collation is unknown"};
    like_rules r;
    r.binary = name.ends_with("_BIN") || name.ends_with("_BIN2");
    r.fold = !r.binary && name.find("_CS") == std::string::npos;
    r.accents = r.binary || name.find("_AI") == std::string::npos;
    return r;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char other_case(char c)
{
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// One character of the pattern outside a class, as the regex writes it.
std::string regex_literal(char c, const like_rules& rules)
{
    if (rules.fold && ascii_letter(c)) return std::string("[") + c + other_case(c) + "]";
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) return std::string("\\") + c;
    return std::string(1, c);
}

// One [ ] class (the text between the brackets).
std::string regex_class(const std::string& body, const like_rules& rules)
{
    bool negated = false;
    std::size_t i = 0;
    if (!body.empty() && body[0] == '^') {
        negated = true;
        i = 1;
    }
    if (i >= body.size()) throw refusal{"the LIKE pattern has an empty [ ] class"};
    std::vector<char> singles;
    std::vector<std::pair<char, char>> ranges;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            throw refusal{"a [ ] class of the LIKE pattern holds a character outside ASCII"};
        if (c == '\\') throw refusal{"a [ ] class of the LIKE pattern holds a backslash"};
        if (i + 2 < body.size() && body[i + 1] == '-') {
            const char lo = c, hi = body[i + 2];
            // Ranges between digits and letters only: a sign at a range's end
            // reads otherwise in one dialect or another.
            if (!std::isalnum(static_cast<unsigned char>(lo)) || !std::isalnum(static_cast<unsigned char>(hi)))
                throw refusal{std::string("the LIKE range [") + lo + "-" + hi + "] has an end that is no digit or letter"};
            const bool digits = std::isdigit(static_cast<unsigned char>(lo)) && std::isdigit(static_cast<unsigned char>(hi));
            const bool lower = lo >= 'a' && lo <= 'z' && hi >= 'a' && hi <= 'z';
            const bool upper = lo >= 'A' && lo <= 'Z' && hi >= 'A' && hi <= 'Z';
            // A dictionary collation orders by its own rules: digits and
            // letters of one case keep their order (case-insensitive), a
            // case-sensitive one puts lower and upper case side by side.
            if (!rules.binary && !digits && !((lower || upper) && rules.fold))
                throw refusal{std::string("the LIKE range [") + lo + "-" + hi +
                              "] follows the source collation's own order"};
            if (lo > hi) throw refusal{std::string("the LIKE range [") + lo + "-" + hi + "] is empty"};
            ranges.emplace_back(lo, hi);
            if (rules.fold && (lower || upper)) ranges.emplace_back(other_case(lo), other_case(hi));
            i += 2;
            continue;
        }
        singles.push_back(c);
        if (rules.fold && ascii_letter(c)) singles.push_back(other_case(c));
    }
    if (!rules.accents)
        for (char c : singles)
            if (ascii_letter(c)) throw refusal{"LIKE with letters on an accent-insensitive collation"};
    if (!rules.accents && !ranges.empty() && std::any_of(ranges.begin(), ranges.end(), [](const auto& r) { return ascii_letter(r.first); }))
        throw refusal{"LIKE with letters on an accent-insensitive collation"};
    // ] first, then the rest, then [ and ^, and - last: each a member, never
    // an operator, in every dialect.
    const auto has = [&](char c) { return std::find(singles.begin(), singles.end(), c) != singles.end(); };
    std::string out = negated ? "[^" : "[";
    if (has(']')) out += ']';
    for (char c : singles)
        if (c != ']' && c != '[' && c != '^' && c != '-' && out.find(c, negated ? 2 : 1) == std::string::npos) out += c;
    for (const auto& [lo, hi] : ranges) out += std::string(1, lo) + "-" + hi;
    if (has('[')) out += '[';
    if (has('^')) out += '^';
    if (has('-')) out += '-';
    return out + "]";
}

std::string like_regexp(const std::string& pattern, std::optional<char> escape, const std::string& collation,
                        bool padded)
{
    const like_rules rules = like_rules_of(collation);
    std::string out = "^";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (escape && c == *escape) {
            if (++i >= pattern.size()) throw refusal{"the LIKE pattern ends with its escape character"};
            const char lit = pattern[i];
            if (static_cast<unsigned char>(lit) >= 0x80)
                throw refusal{"the LIKE pattern escapes a character outside ASCII"};
            if (!rules.accents && ascii_letter(lit)) throw refusal{"LIKE with letters on an accent-insensitive collation"};
            out += regex_literal(lit, rules);
        } else if (c == '%') {
            out += "(.|\n)*";
        } else if (c == '_') {
            out += "(.|\n)";
        } else if (c == '[') {
            const std::size_t close = pattern.find(']', i + 1);
            if (close == std::string::npos) throw refusal{"the LIKE pattern has an unclosed [ class"};
            const std::string body = pattern.substr(i + 1, close - i - 1);
            if (escape && body.find(*escape) != std::string::npos)
                throw refusal{"the escape character inside a [ ] class"};
            out += regex_class(body, rules);
            i = close;
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            // Its other case (or accents) only the collation knows.
            if (rules.fold || !rules.accents)
                throw refusal{"the LIKE pattern holds a character outside ASCII under a case- or accent-insensitive collation"};
            out += c;
        } else {
            if (!rules.accents && ascii_letter(c)) throw refusal{"LIKE with letters on an accent-insensitive collation"};
            out += regex_literal(c, rules);
        }
    }
    // A non-Unicode value's trailing blanks play no part in the source's LIKE.
    if (padded && !out.ends_with(")*")) {
        if (!pattern.empty() && pattern.back() == ' ')
            throw refusal{"the LIKE pattern ends with a blank, which the source reads by its own rules"};
        out += " *";
    }
    return out + "$";
}

// Text of ASCII digits and signs only (no letter, no blank): no collation
// tells its characters' case or accents apart.
bool caseless_text(const std::string& value)
{
    if (value.empty()) return false;
    for (char c : value)
        if (c <= ' ' || c > '~' || std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

class translator {
public:
    translator(std::string_view text, const udb_schema& schema, const t_names_map& renames, const sql_target& t,
               sql_expr_use use)
        : m_toks(tokenize(text)), m_schema(schema), m_renames(renames), m_target(t), m_use(use)
    {
    }

    node run()
    {
        node n = logical_or();
        if (peek().kind != tok::end) throw refusal{"'" + peek().text + "' is not understood there"};
        if (m_use == sql_expr_use::check && n.k != kind::boolean) throw refusal{"it is no condition"};
        if (m_use == sql_expr_use::generated && n.k == kind::boolean) throw refusal{"it is a condition, not a value"};
        return n;
    }

private:
    const token& peek(std::size_t ahead = 0) const
    {
        const std::size_t at = std::min(m_pos + ahead, m_toks.size() - 1);
        return m_toks[at];
    }
    const token& take() { return m_toks[std::min(m_pos++, m_toks.size() - 1)]; }
    bool is_word(const token& t, const char* word) const { return t.kind == tok::word && tk_iequal(t.text, word); }
    bool accept_word(const char* word)
    {
        if (!is_word(peek(), word)) return false;
        ++m_pos;
        return true;
    }
    bool is_op(const char* op) const { return peek().kind == tok::op && peek().text == op; }
    void expect_op(const char* op)
    {
        if (!is_op(op))
            throw refusal{peek().kind == tok::end ? std::string("it ends too early")
                                                  : "'" + peek().text + "' is not understood there"};
        ++m_pos;
    }

    static void need_bool(const node& n, const char* what)
    {
        if (n.k != kind::boolean) throw refusal{std::string(what) + " of a value that is no condition"};
    }
    static void no_bool(const node& n)
    {
        if (n.k == kind::boolean) throw refusal{"a condition used as a value"};
    }

    node logical_or()
    {
        node l = logical_and();
        while (accept_word("OR")) {
            node r = logical_and();
            need_bool(l, "OR");
            need_bool(r, "OR");
            l = joined(l, r, "(" + l.sql + " OR " + r.sql + ")", kind::boolean);
        }
        return l;
    }

    node logical_and()
    {
        node l = logical_not();
        while (accept_word("AND")) {
            node r = logical_not();
            need_bool(l, "AND");
            need_bool(r, "AND");
            l = joined(l, r, "(" + l.sql + " AND " + r.sql + ")", kind::boolean);
        }
        return l;
    }

    node logical_not()
    {
        if (accept_word("NOT")) {
            node x = logical_not();
            need_bool(x, "NOT");
            x.sql = "(NOT " + x.sql + ")";
            return x;
        }
        return predicate();
    }

    static node joined(const node& l, const node& r, std::string sql, kind k)
    {
        node n;
        n.sql = std::move(sql);
        n.k = k;
        n.has_column = l.has_column || r.has_column;
        n.collation = l.has_column ? l.collation : r.collation;
        n.padded = l.padded || r.padded;
        return n;
    }

    // Whether two values may be compared (`order`: by <, > ... as well);
    // a date literal is rewritten to the destination's form.
    void comparable(node& l, node& r, bool order) const
    {
        no_bool(l);
        no_bool(r);
        if (l.k == kind::null_value || r.k == kind::null_value) return;
        if (numeric(l.k) && numeric(r.k)) return;
        const auto exact_with_single = [](kind k) {
            return k == kind::integer || k == kind::floating || k == kind::single;
        };
        if ((l.k == kind::single || r.k == kind::single) && exact_with_single(l.k) && exact_with_single(r.k)) return;
        if (l.k == kind::date && r.k == kind::date) {
            // MySQL reads a TIME as a time of today beside a date and time,
            // SQL Server as one of 1900-01-01.
            if ((l.clock && r.time_only) || (r.clock && l.time_only))
                throw refusal{"it compares a time of day with the clock, which MySQL reads otherwise"};
            return;
        }
        if (l.k == kind::date && r.literal) return date_literal(r, l.iso_dates);
        if (r.k == kind::date && l.literal) return date_literal(l, r.iso_dates);
        if (l.k == kind::text && r.k == kind::text) {
            if (l.has_column && r.has_column && !tk_iequal(l.collation, r.collation))
                throw refusal{"it compares text of two collations"};
            if (!l.has_column && !r.has_column) return;
            const std::string& collation = l.has_column ? l.collation : r.collation;
            const int level = text_compare_level(collation, m_target);
            // Digits and signs have no case or accents: equal to such a
            // constant under every collation that ignores trailing blanks.
            const node& other = l.has_column ? r : l;
            if (!order && level == 0 && !other.has_column && other.literal && caseless_text(other.value) &&
                sql_modern_collation(collation, m_target).find("_0900_") == std::string::npos &&
                !sql_modern_collation(collation, m_target).empty())
                return;
            if (level == 0 || (order && level < 2))
                throw refusal{"it compares text, which the destination's collation (" +
                              sql_modern_collation(collation, m_target) + ") " +
                              (order ? "orders" : "compares") + " unlike the source's " + collation};
            return;
        }
        throw refusal{"it compares values of different kinds or of a type the destination keeps differently"};
    }

    // 'YYYYMMDD[ hh:mm[:ss[.fff]]]' reads the same in every language and
    // date format; 'YYYY-MM-DD...' too for date, datetime2 and time.
    static void date_literal(node& lit, bool iso_ok)
    {
        const std::string& v = lit.value;
        const auto digits = [&](std::size_t from, std::size_t n) {
            if (from + n > v.size()) return false;
            for (std::size_t i = from; i < from + n; ++i)
                if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
            return true;
        };
        std::string date, rest;
        if (digits(0, 8) && (v.size() == 8 || v[8] == ' ')) {
            date = v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2);
            rest = v.substr(8);
        } else if (iso_ok && digits(0, 4) && v.size() >= 10 && v[4] == '-' && digits(5, 2) && v[7] == '-' &&
                   digits(8, 2) && (v.size() == 10 || v[10] == ' ' || v[10] == 'T')) {
            date = v.substr(0, 10);
            rest = v.size() > 10 ? " " + v.substr(11) : "";
        } else {
            throw refusal{"the date '" + v + "' is read by the source's date format, which is unknown"};
        }
        for (char c : rest)
            if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != ' ')
                throw refusal{"the date '" + v + "' is read by the source's date format, which is unknown"};
        lit.sql = string_literal(date + rest);
        lit.k = kind::date;
    }

    node predicate()
    {
        node l = additive();
        const token& t = peek();
        if (t.kind == tok::op) {
            static const char* const ops[][2] = {{"=", "="}, {"<>", "<>"}, {"!=", "<>"}, {"<", "<"}, {">", ">"},
                                                 {"<=", "<="}, {">=", ">="}, {"!<", ">="}, {"!>", "<="}};
            for (const auto& op : ops) {
                if (t.text != op[0]) continue;
                ++m_pos;
                node r = additive();
                const std::string out = op[1];
                comparable(l, r, out != "=" && out != "<>");
                return joined(l, r, "(" + l.sql + " " + out + " " + r.sql + ")", kind::boolean);
            }
            return l;
        }
        const bool negated = is_word(t, "NOT") &&
                             (is_word(peek(1), "IN") || is_word(peek(1), "BETWEEN") || is_word(peek(1), "LIKE"));
        if (negated) ++m_pos;
        const std::string no = negated ? "NOT " : "";
        if (accept_word("IN")) {
            expect_op("(");
            std::string list;
            do {
                node item = additive();
                comparable(l, item, false);
                list += (list.empty() ? "" : ", ") + item.sql;
            } while (is_op(",") && (++m_pos, true));
            expect_op(")");
            node n = l;
            n.sql = "(" + l.sql + " " + no + "IN (" + list + "))";
            n.k = kind::boolean;
            return n;
        }
        if (accept_word("BETWEEN")) {
            node low = additive();
            if (!accept_word("AND")) throw refusal{"BETWEEN without AND"};
            node high = additive();
            comparable(l, low, true);
            comparable(l, high, true);
            node n = l;
            n.sql = "(" + l.sql + " " + no + "BETWEEN " + low.sql + " AND " + high.sql + ")";
            n.k = kind::boolean;
            return n;
        }
        if (accept_word("LIKE")) {
            node pattern = additive();
            if (l.k != kind::text || !pattern.literal) throw refusal{"LIKE is taken only on text with a constant pattern"};
            std::optional<char> escape;
            if (accept_word("ESCAPE")) {
                const node e = additive();
                if (!e.literal || e.value.size() != 1 || static_cast<unsigned char>(e.value[0]) >= 0x80)
                    throw refusal{"ESCAPE takes one ASCII character here"};
                escape = e.value[0];
            }
            node n = l;
            n.k = kind::boolean;
            if (!escape && pattern.value.find('[') == std::string::npos) {
                comparable(l, pattern, false);
                // MySQL's LIKE takes a backslash as its escape character.
                std::string value;
                for (char c : pattern.value) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
                n.sql = "(" + l.sql + " " + no + "LIKE " + string_literal(value) + ")";
                return n;
            }
            if (!l.has_column) throw refusal{"LIKE with a [ ] class or ESCAPE on a value of no column"};
            // REGEXP follows the operand's collation, and servers match
            // without case under collations that are not binary (MariaDB
            // does so even under its _cs UCA collations): a case-sensitive
            // pattern compares the value under the binary collation.
            const std::string dest = sql_modern_collation(l.collation, m_target);
            std::string operand = l.sql;
            if (!like_rules_of(l.collation).fold && !dest.ends_with("_bin")) {
                if (!dest.starts_with("utf8mb4_"))
                    throw refusal{"the destination collation (" + dest +
                                  ") matches REGEXP without case, unlike the source's " + l.collation};
                operand = "(" + l.sql + " COLLATE utf8mb4_bin)";
            }
            n.sql = "(" + operand + " " + no + "REGEXP " +
                    string_literal(like_regexp(pattern.value, escape, l.collation, l.padded)) + ")";
            return n;
        }
        if (negated) throw refusal{"NOT there is not understood"};
        if (accept_word("IS")) {
            const bool is_not = accept_word("NOT");
            if (!accept_word("NULL")) throw refusal{"IS without NULL"};
            no_bool(l);
            node n = l;
            n.sql = "(" + l.sql + (is_not ? " IS NOT NULL)" : " IS NULL)");
            n.k = kind::boolean;
            return n;
        }
        return l;
    }

    static kind wider(kind a, kind b)
    {
        if (a == kind::null_value) return b;
        if (b == kind::null_value) return a;
        if (a == kind::floating || b == kind::floating) return kind::floating;
        if (a == kind::exact || b == kind::exact) return kind::exact;
        return kind::integer;
    }

    node arithmetic(const node& l, const node& r, const std::string& op) const
    {
        no_bool(l);
        no_bool(r);
        const bool nulls = l.k == kind::null_value || r.k == kind::null_value;
        if (op == "+" && (l.k == kind::text || r.k == kind::text) && !nulls) {
            if (l.k != kind::text || r.k != kind::text) throw refusal{"'+' between text and a number"};
            if (l.has_column && r.has_column && !tk_iequal(l.collation, r.collation))
                throw refusal{"it joins text of two collations"};
            return joined(l, r, "CONCAT(" + l.sql + ", " + r.sql + ")", kind::text);
        }
        if (!(numeric(l.k) || l.k == kind::null_value) || !(numeric(r.k) || r.k == kind::null_value))
            throw refusal{"'" + op + "' on values that are no numbers of an exact kind"};
        const kind k = wider(l.k, r.k);
        std::string sql_op = op;
        if (op == "/") {
            if (k == kind::integer || (nulls && k != kind::floating && k != kind::exact)) sql_op = "DIV";
            else if (k == kind::exact) throw refusal{"decimal division, whose scale MySQL chooses differently"};
        } else if (op == "%" && k != kind::integer) {
            throw refusal{"'%' on numbers that are no integers"};
        }
        return joined(l, r, "(" + l.sql + " " + sql_op + " " + r.sql + ")", k);
    }

    node additive()
    {
        node l = multiplicative();
        while (is_op("+") || is_op("-")) {
            const std::string op = take().text;
            node r = multiplicative();
            l = arithmetic(l, r, op);
        }
        return l;
    }

    node multiplicative()
    {
        node l = unary();
        while (is_op("*") || is_op("/") || is_op("%")) {
            const std::string op = take().text;
            node r = unary();
            l = arithmetic(l, r, op);
        }
        return l;
    }

    node unary()
    {
        if (is_op("-") || is_op("+")) {
            const bool minus = take().text == "-";
            node x = unary();
            if (!numeric(x.k)) throw refusal{"a sign before a value that is no number"};
            if (minus) x.sql = "(-" + x.sql + ")";
            return x;
        }
        return primary();
    }

    node primary()
    {
        const token t = take();
        node n;
        switch (t.kind) {
        case tok::op:
            if (t.text != "(") throw refusal{"'" + t.text + "' has no exact counterpart"};
            // Every compound part is written in parentheses of its own.
            n = logical_or();
            expect_op(")");
            return n;
        case tok::number: {
            n.sql = t.text;
            if (t.text.find_first_of("eE") != std::string::npos) {
                n.k = kind::floating;
            } else if (t.text.find('.') != std::string::npos || t.text.size() > 10 ||
                       (t.text.size() == 10 && t.text > "2147483647")) {
                n.k = kind::exact;  // SQL Server reads it as numeric
            } else {
                n.k = kind::integer;
            }
            return n;
        }
        case tok::string:
            n.k = kind::text;
            n.literal = true;
            n.value = t.text;
            n.sql = string_literal(t.text);
            return n;
        case tok::hex: throw refusal{"the binary constant " + t.text};
        case tok::end: throw refusal{"it ends too early"};
        case tok::word:
            if (tk_iequal(t.text, "NULL")) {
                n.k = kind::null_value;
                n.sql = "NULL";
                return n;
            }
            if (is_op("(")) return function(t.text);
            if (tk_iequal(t.text, "CURRENT_TIMESTAMP") && !m_schema.find_field(t.text)) return clock("current_timestamp");
            [[fallthrough]];
        case tok::name:
            if (is_op("(") || is_op(".")) throw refusal{"'" + t.text + "' names a function of the database"};
            return column(t.text);
        }
        throw refusal{"it is not understood"};
    }

    node column(const std::string& name) const
    {
        if (!m_schema.find_field(name)) throw refusal{"'" + name + "' is no column of the table"};
        const t_ftd& f = m_schema.get_field(name);
        if (f.auto_increment && (m_use != sql_expr_use::check || !m_target.mariadb))
            throw refusal{std::string("it refers to the AUTO_INCREMENT column '") + f.name + "', which " +
                          (m_use == sql_expr_use::generated ? "a generated column may not"
                           : m_use == sql_expr_use::trigger ? "a BEFORE INSERT trigger does not see yet"
                                                            : "a CHECK constraint on MySQL may not")};
        if (m_use == sql_expr_use::trigger && !f.computed.empty())
            throw refusal{"it refers to the computed column '" + f.name + "', which a BEFORE trigger does not see"};
        node n;
        n.sql = (m_use == sql_expr_use::trigger ? "NEW." : "") + quote_name(m_renames.get_mapped_name(f.name, false));
        n.has_column = true;
        const std::string& s = f.src_type;
        if (s == "bit" || s == "tinyint" || s == "smallint" || s == "int" || s == "bigint")
            n.k = kind::integer;
        else if (s == "decimal" || s == "numeric" || s == "money" || s == "smallmoney")
            n.k = kind::exact;
        else if (s == "float")
            n.k = kind::floating;
        else if (s == "real")
            n.k = kind::single;
        else if (s == "char" || s == "varchar" || s == "nchar" || s == "nvarchar" || s == "sysname" ||
                 s == "text" || s == "ntext")
            n.k = kind::text;
        else if (s == "date" || s == "time" || s == "datetime2" || s == "datetime" || s == "smalldatetime") {
            n.k = kind::date;
            n.iso_dates = s != "datetime" && s != "smalldatetime";
            n.time_only = s == "time";
        } else if (s.empty()) {
            switch (f.vartype) {
            case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
            case VT_BOOL: n.k = kind::integer; break;
            case VT_DECIMAL: case VT_CY: n.k = kind::exact; break;
            case VT_R8: n.k = kind::floating; break;
            case VT_R4: n.k = kind::single; break;
            case VT_BSTR: n.k = kind::text; break;
            case VT_DATE: n.k = kind::date; break;
            default: n.k = kind::other; break;
            }
        } else {
            n.k = kind::other;  // binary, GUID, datetimeoffset, xml ...
        }
        if (n.k == kind::text) {
            n.collation = f.collation;
            n.padded = s != "nchar" && s != "nvarchar" && s != "ntext" && s != "sysname";
        }
        return n;
    }

    // The current date and time. SQL Server's clock is its own server's
    // local time, MySQL's the session's time zone on the destination.
    node clock(const std::string& fn)
    {
        if (m_use == sql_expr_use::generated)
            throw refusal{"a generated column takes no clock (" + fn + ")"};
        node n;
        n.k = kind::date;
        n.clock = true;
        const bool utc = fn == "getutcdate" || fn == "sysutcdatetime";
        // datetime (getdate) keeps milliseconds, datetime2 (sysdatetime) more.
        const bool fine = fn == "sysdatetime" || fn == "sysutcdatetime";
        n.iso_dates = fine;
        n.sql = std::string(utc ? "UTC_TIMESTAMP" : "NOW") + (fine ? "(6)" : "(3)");
        m_clock = true;
        return n;
    }

    node function(const std::string& name)
    {
        expect_op("(");
        std::vector<node> args;
        if (!is_op(")")) {
            do args.push_back(logical_or());
            while (is_op(",") && (++m_pos, true));
        }
        expect_op(")");
        std::string fn;
        for (char c : name) fn += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const node& a : args) no_bool(a);
        const auto one = [&](bool want_text) -> const node& {
            if (args.size() != 1) throw refusal{fn + "() with " + std::to_string(args.size()) + " arguments"};
            const node& a = args[0];
            if (want_text ? a.k != kind::text : !numeric(a.k))
                throw refusal{fn + "() of a value that is no " + (want_text ? "text" : "number")};
            return a;
        };
        std::string upper = fn;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Functions whose MySQL namesake gives the same value for every
        // argument: case mapping, blank trimming (blanks only, both), and
        // the number functions that keep the argument's kind.
        if (fn == "upper" || fn == "lower" || fn == "ltrim" || fn == "rtrim") {
            node n = one(true);
            n.literal = false;
            n.sql = upper + "(" + n.sql + ")";
            return n;
        }
        if (fn == "abs" || fn == "floor" || fn == "ceiling") {
            node n = one(false);
            n.sql = upper + "(" + n.sql + ")";
            return n;
        }
        if (fn == "getdate" || fn == "sysdatetime" || fn == "getutcdate" || fn == "sysutcdatetime") {
            if (!args.empty()) throw refusal{fn + "() with arguments"};
            return clock(fn);
        }
        if (fn == "coalesce") {
            if (args.size() < 2) throw refusal{"coalesce() with fewer than two arguments"};
            node n = args[0];
            std::string list = args[0].sql;
            for (std::size_t i = 1; i < args.size(); ++i) {
                node& a = args[i];
                const bool both_numbers = (numeric(n.k) || n.k == kind::null_value) && (numeric(a.k) || a.k == kind::null_value);
                const bool both_text = n.k == kind::text && a.k == kind::text &&
                                       (!n.has_column || !a.has_column || tk_iequal(n.collation, a.collation));
                if (!both_numbers && !both_text) throw refusal{"coalesce() of values of different kinds"};
                if (both_numbers) n.k = wider(n.k, a.k);
                if (!n.has_column && a.has_column) n.collation = a.collation;
                n.has_column = n.has_column || a.has_column;
                list += ", " + a.sql;
            }
            n.literal = false;
            n.sql = "COALESCE(" + list + ")";
            return n;
        }
        throw refusal{"the function " + fn + "() has no MySQL counterpart that gives the same value"};
    }

    std::vector<token> m_toks;
    std::size_t m_pos = 0;
    const udb_schema& m_schema;
    const t_names_map& m_renames;
    const sql_target& m_target;
    sql_expr_use m_use;
    bool m_clock = false;

public:
    bool reads_clock() const noexcept { return m_clock; }
};

}  // namespace

sql_expr_result sql_translate_expression(std::string_view tsql, const udb_schema& source,
                                         const t_names_map& renames, const sql_target& t, sql_expr_use use)
{
    tk_trace(1, "sql_translate_expression(%s)", std::string(tsql).c_str());
    sql_expr_result r;
    try {
        translator tr(tsql, source, renames, t, use);
        r.text = tr.run().sql;
        r.clock = tr.reads_clock();
        r.translated = true;
    } catch (const refusal& e) {
        r.reason = e.why;
        r.text.clear();
    }
    return r;
}
