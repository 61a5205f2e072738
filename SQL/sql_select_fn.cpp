// Expressions of the query translator: precedence climbing over the T-SQL
// operators, the MySQL form of each function, CASE and CAST/CONVERT.
#include "SQL/sql_select_fn.h"

#include <cctype>
#include <utility>

#include "SQL/sql_util.h"
#include "TK/tk_fold.h"

namespace sql_select_detail {

using K = sql_value_kind;

bool numeric(K k) { return k == K::integer || k == K::exact || k == K::money || k == K::floating; }

K wider(K a, K b)
{
    if (a == K::null_value) return b;
    if (b == K::null_value) return a;
    if (a == K::floating || b == K::floating) return K::floating;
    if (a == K::exact || b == K::exact) return K::exact;
    if (a == K::money || b == K::money) return K::money;
    return K::integer;
}

std::string quote_name(const std::string& name) { return sql_quote_name(name); }

std::string string_literal(const std::string& value) { return sql_string_literal(value); }

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool digits(const std::string& v, std::size_t from, std::size_t n)
{
    if (from + n > v.size()) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
    return true;
}

// A date text that reads the same in every language and date format:
// 'YYYYMMDD[ hh:mm[:ss[.fff]]]' or 'YYYY-MM-DDThh:mm[:ss[.fff]]'; its ISO
// form, or empty.
std::string iso_date(const std::string& v)
{
    std::string date, rest;
    if (digits(v, 0, 8) && (v.size() == 8 || v[8] == ' ')) {
        date = v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2);
        rest = v.substr(8);
    } else if (digits(v, 0, 4) && v.size() > 10 && v[4] == '-' && digits(v, 5, 2) && v[7] == '-' &&
               digits(v, 8, 2) && v[10] == 'T') {
        date = v.substr(0, 10);
        rest = " " + v.substr(11);
    } else {
        return {};
    }
    for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != ' ') return {};
    return date + rest;
}

void to_date(node& lit)
{
    const std::string iso = iso_date(lit.value);
    if (iso.empty()) throw refusal{"the date '" + lit.value + "' is read by the source's date format, which is unknown"};
    lit.sql = string_literal(iso);
    lit.k = K::date;
    lit.literal = false;
}

// A date part name of DATEPART/DATEADD/DATEDIFF/DATENAME as one spelling.
std::string date_part(const std::string& written)
{
    static const char* const parts[][2] = {
        {"year", "year"},       {"yy", "year"},       {"yyyy", "year"},  {"quarter", "quarter"}, {"qq", "quarter"},
        {"q", "quarter"},       {"month", "month"},   {"mm", "month"},   {"m", "month"},         {"dayofyear", "dayofyear"},
        {"dy", "dayofyear"},    {"y", "dayofyear"},   {"day", "day"},    {"dd", "day"},          {"d", "day"},
        {"week", "week"},       {"wk", "week"},       {"ww", "week"},    {"weekday", "weekday"}, {"dw", "weekday"},
        {"hour", "hour"},       {"hh", "hour"},       {"minute", "minute"}, {"mi", "minute"},    {"n", "minute"},
        {"second", "second"},   {"ss", "second"},     {"s", "second"},   {"millisecond", "millisecond"}, {"ms", "millisecond"}};
    const std::string w = lower(written);
    for (const auto& p : parts)
        if (w == p[0]) return p[1];
    throw refusal{"the date part '" + written + "'"};
}

// The MySQL function giving a date part as a number.
const char* part_function(const std::string& part)
{
    if (part == "year") return "YEAR";
    if (part == "quarter") return "QUARTER";
    if (part == "month") return "MONTH";
    if (part == "dayofyear") return "DAYOFYEAR";
    if (part == "day") return "DAY";
    if (part == "hour") return "HOUR";
    if (part == "minute") return "MINUTE";
    if (part == "second") return "SECOND";
    throw refusal{"the date part " + part + ", whose numbering depends on the source's settings"};
}

// DATE_FORMAT patterns of the CONVERT styles that give the same text.
const char* date_style(int style)
{
    switch (style) {
    case 1: return "%m/%d/%y";
    case 2: return "%y.%m.%d";
    case 3: return "%d/%m/%y";
    case 4: return "%d.%m.%y";
    case 5: return "%d-%m-%y";
    case 10: return "%m-%d-%y";
    case 11: return "%y/%m/%d";
    case 12: return "%y%m%d";
    case 23: return "%Y-%m-%d";
    case 101: return "%m/%d/%Y";
    case 102: return "%Y.%m.%d";
    case 103: return "%d/%m/%Y";
    case 104: return "%d.%m.%Y";
    case 105: return "%d-%m-%Y";
    case 108: return "%H:%i:%s";
    case 110: return "%m-%d-%Y";
    case 111: return "%Y/%m/%d";
    case 112: return "%Y%m%d";
    case 120: return "%Y-%m-%d %H:%i:%s";
    default: return nullptr;
    }
}

struct type_spec {
    std::string name;  // lower case
    int n1 = -1, n2 = -1;
    bool max = false;
};

}  // namespace

expr_reader::expr_reader(std::vector<tsql_token> toks, const sql_target& t, const sql_variables& vars)
    : m_toks(std::move(toks)), m_target(t), m_vars(vars)
{
}

const token& expr_reader::peek(std::size_t ahead) const
{
    return m_toks[std::min(m_pos + ahead, m_toks.size() - 1)];
}

const token& expr_reader::take() { return m_toks[std::min(m_pos++, m_toks.size() - 1)]; }

bool expr_reader::is_word(const token& t, const char* word) { return t.kind == tsql_tok::word && tk_iequal(t.text, word); }

bool expr_reader::accept_word(const char* word)
{
    if (!is_word(peek(), word)) return false;
    ++m_pos;
    return true;
}

void expr_reader::expect_word(const char* word)
{
    if (!accept_word(word)) not_understood();
}

bool expr_reader::is_op(const char* op) const { return peek().kind == tsql_tok::op && peek().text == op; }

bool expr_reader::accept_op(const char* op)
{
    if (!is_op(op)) return false;
    ++m_pos;
    return true;
}

void expr_reader::expect_op(const char* op)
{
    if (!accept_op(op)) not_understood();
}

void expr_reader::expect_end() const
{
    if (peek().kind != tsql_tok::end) not_understood();
}

void expr_reader::not_understood() const
{
    if (peek().kind == tsql_tok::end) throw refusal{"it ends too early"};
    throw refusal{"'" + peek().text + "' is not understood there"};
}

std::string expr_reader::name_token()
{
    const token t = take();
    if (t.kind != tsql_tok::word && t.kind != tsql_tok::name) {
        --m_pos;
        not_understood();
    }
    return t.text;
}

std::vector<std::string> expr_reader::name_parts()
{
    std::vector<std::string> parts{name_token()};
    while (accept_op(".")) parts.push_back(name_token());
    return parts;
}

node expr_reader::any_expression() { return logical_or(); }

node expr_reader::condition()
{
    node n = logical_or();
    if (n.k != K::boolean) throw refusal{"a value where a condition was expected"};
    return n;
}

node expr_reader::value()
{
    node n = logical_or();
    if (n.k == K::boolean) throw refusal{"a condition used as a value"};
    return n;
}

node expr_reader::logical_or()
{
    node l = logical_and();
    while (accept_word("OR")) {
        const node r = logical_and();
        if (l.k != K::boolean || r.k != K::boolean) throw refusal{"OR of a value that is no condition"};
        l = node{"(" + l.sql + " OR " + r.sql + ")", K::boolean};
    }
    return l;
}

node expr_reader::logical_and()
{
    node l = logical_not();
    while (accept_word("AND")) {
        const node r = logical_not();
        if (l.k != K::boolean || r.k != K::boolean) throw refusal{"AND of a value that is no condition"};
        l = node{"(" + l.sql + " AND " + r.sql + ")", K::boolean};
    }
    return l;
}

node expr_reader::logical_not()
{
    if (accept_word("NOT")) {
        const node x = logical_not();
        if (x.k != K::boolean) throw refusal{"NOT of a value that is no condition"};
        return node{"(NOT " + x.sql + ")", K::boolean};
    }
    return predicate();
}

// Whether two values may be compared; a date literal compared with a date
// is written in ISO form.
void expr_reader::comparable(node& l, node& r) const
{
    if (l.k == K::boolean || r.k == K::boolean) throw refusal{"a condition compared as a value"};
    if (l.k == K::null_value || r.k == K::null_value) return;
    if (numeric(l.k) && numeric(r.k)) return;
    if (l.k == K::date && r.literal) return to_date(r);
    if (r.k == K::date && l.literal) return to_date(l);
    if (l.k == r.k && (l.k == K::text || l.k == K::date)) return;
    throw refusal{"it compares values of different kinds, which SQL Server converts by its own rules"};
}

node expr_reader::predicate()
{
    if (accept_word("EXISTS")) {
        expect_op("(");
        const std::string q = subquery_list();
        expect_op(")");
        return node{"EXISTS (" + q + ")", K::boolean};
    }
    node l = additive();
    if (peek().kind == tsql_tok::op) {
        static const char* const ops[][2] = {{"=", "="},   {"<>", "<>"}, {"!=", "<>"}, {"<", "<"},  {">", ">"},
                                             {"<=", "<="}, {">=", ">="}, {"!<", ">="}, {"!>", "<="}};
        for (const auto& op : ops) {
            if (peek().text != op[0]) continue;
            ++m_pos;
            if (is_word(peek(), "ALL") || is_word(peek(), "ANY") || is_word(peek(), "SOME"))
                throw refusal{"a comparison with ALL/ANY/SOME"};
            node r = additive();
            comparable(l, r);
            return node{"(" + l.sql + " " + op[1] + " " + r.sql + ")", K::boolean};
        }
        return l;
    }
    const bool negated = is_word(peek(), "NOT") &&
                         (is_word(peek(1), "IN") || is_word(peek(1), "BETWEEN") || is_word(peek(1), "LIKE"));
    if (negated) ++m_pos;
    const std::string no = negated ? "NOT " : "";
    if (accept_word("IN")) {
        expect_op("(");
        std::string list;
        if (is_word(peek(), "SELECT")) {
            list = subquery_list();
        } else {
            do {
                node item = additive();
                comparable(l, item);
                list += (list.empty() ? "" : ", ") + item.sql;
            } while (accept_op(","));
        }
        expect_op(")");
        return node{"(" + l.sql + " " + no + "IN (" + list + "))", K::boolean};
    }
    if (accept_word("BETWEEN")) {
        node low = additive();
        if (!accept_word("AND")) throw refusal{"BETWEEN without AND"};
        node high = additive();
        comparable(l, low);
        comparable(l, high);
        return node{"(" + l.sql + " " + no + "BETWEEN " + low.sql + " AND " + high.sql + ")", K::boolean};
    }
    if (accept_word("LIKE")) {
        node pattern = additive();
        if (l.k != K::text || !pattern.literal) throw refusal{"LIKE is taken only on text with a constant pattern"};
        if (pattern.value.find('[') != std::string::npos)
            throw refusal{"the LIKE pattern '" + pattern.value + "' has a [ ] class, which MySQL's LIKE has not"};
        if (is_word(peek(), "ESCAPE")) throw refusal{"LIKE with ESCAPE"};
        // MySQL's LIKE takes a backslash as its escape character.
        std::string v;
        for (char c : pattern.value) v += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return node{"(" + l.sql + " " + no + "LIKE " + string_literal(v) + ")", K::boolean};
    }
    if (negated) not_understood();
    if (accept_word("IS")) {
        const bool is_not = accept_word("NOT");
        expect_word("NULL");
        if (l.k == K::boolean) throw refusal{"IS NULL of a condition"};
        return node{"(" + l.sql + (is_not ? " IS NOT NULL)" : " IS NULL)"), K::boolean};
    }
    return l;
}

node expr_reader::arithmetic(const node& l, const node& r, const std::string& op) const
{
    if (l.k == K::boolean || r.k == K::boolean) throw refusal{"a condition used as a value"};
    const bool nulls = l.k == K::null_value || r.k == K::null_value;
    if (op == "+" && (l.k == K::text || r.k == K::text)) {
        if (!nulls && (l.k != K::text || r.k != K::text)) throw refusal{"'+' between text and a value that is no text"};
        // CONCAT is NULL when a part is NULL, as '+' is.
        return node{"CONCAT(" + l.sql + ", " + r.sql + ")", K::text};
    }
    if (!(numeric(l.k) || l.k == K::null_value) || !(numeric(r.k) || r.k == K::null_value))
        throw refusal{"'" + op + "' on values that are no numbers"};
    const K k = wider(l.k, r.k);
    std::string sql_op = op;
    if (op == "/" && (k == K::integer || (l.k == K::integer && r.k == K::null_value))) sql_op = "DIV";
    if (op == "%" && k != K::integer) throw refusal{"'%' on numbers that are no integers"};
    return node{"(" + l.sql + " " + sql_op + " " + r.sql + ")", k};
}

node expr_reader::additive()
{
    node l = multiplicative();
    while (is_op("+") || is_op("-")) {
        const std::string op = take().text;
        l = arithmetic(l, multiplicative(), op);
    }
    return l;
}

node expr_reader::multiplicative()
{
    node l = unary();
    while (is_op("*") || is_op("/") || is_op("%")) {
        const std::string op = take().text;
        l = arithmetic(l, unary(), op);
    }
    return l;
}

node expr_reader::unary()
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

node expr_reader::primary()
{
    const token t = take();
    switch (t.kind) {
    case tsql_tok::op:
        if (t.text != "(") throw refusal{"'" + t.text + "' has no MySQL counterpart here"};
        if (is_word(peek(), "SELECT")) {
            node q = subquery();
            expect_op(")");
            return q;
        } else {
            node n = logical_or();
            expect_op(")");
            if (n.k != K::boolean && n.sql.front() != '(') n.sql = "(" + n.sql + ")";
            return n;
        }
    case tsql_tok::number: {
        node n{t.text, K::integer};
        if (t.text.find_first_of("eE") != std::string::npos) n.k = K::floating;
        else if (t.text.find('.') != std::string::npos || t.text.size() > 10 ||
                 (t.text.size() == 10 && t.text > "2147483647"))
            n.k = K::exact;
        return n;
    }
    case tsql_tok::string: {
        node n{string_literal(t.text), K::text};
        n.literal = true;
        n.value = t.text;
        return n;
    }
    case tsql_tok::hex: throw refusal{"the binary constant " + t.text};
    case tsql_tok::end: throw refusal{"it ends too early"};
    case tsql_tok::variable: {
        const auto v = m_vars.find(lower(t.text));
        if (v == m_vars.end()) throw refusal{"the variable " + t.text};
        return node{v->second.dest, v->second.kind};
    }
    case tsql_tok::word:
        if (tk_iequal(t.text, "NULL")) return node{"NULL", K::null_value};
        if (tk_iequal(t.text, "CASE")) return case_expression();
        if (tk_iequal(t.text, "CAST") && is_op("(")) return cast(false);
        if (tk_iequal(t.text, "CONVERT") && is_op("(")) return cast(true);
        if (tk_iequal(t.text, "CURRENT_TIMESTAMP")) return node{"NOW(3)", K::date};
        if (is_op("(")) return function(t.text);
        [[fallthrough]];
    case tsql_tok::name: {
        std::vector<std::string> parts{t.text};
        while (accept_op(".")) parts.push_back(name_token());
        if (is_op("(")) throw refusal{"'" + parts.back() + "' names a function of the database"};
        return column(parts);
    }
    }
    not_understood();
}

node expr_reader::case_expression()
{
    node subject;
    const bool simple = !is_word(peek(), "WHEN");
    if (simple) subject = value();
    std::string sql = simple ? "CASE " + subject.sql : "CASE";
    K kind = K::null_value;
    const auto result = [&](node r) {
        if (r.k == K::boolean) throw refusal{"a condition as a CASE result"};
        if (r.k != K::null_value && kind != K::null_value && r.k != kind) {
            if (!numeric(r.k) || !numeric(kind)) throw refusal{"CASE results of different kinds"};
            kind = wider(kind, r.k);
        } else if (r.k != K::null_value) {
            kind = r.k;
        }
        return r.sql;
    };
    if (!is_word(peek(), "WHEN")) not_understood();
    while (accept_word("WHEN")) {
        std::string when;
        if (simple) {
            node v = value();
            comparable(subject, v);
            when = v.sql;
        } else {
            when = condition().sql;
        }
        expect_word("THEN");
        sql += " WHEN " + when + " THEN " + result(value());
    }
    if (accept_word("ELSE")) sql += " ELSE " + result(value());
    expect_word("END");
    return node{sql + " END", kind};
}

node expr_reader::cast(bool convert)
{
    expect_op("(");
    type_spec ts;
    node x;
    const auto read_type = [&] {
        ts.name = lower(name_token());
        if (accept_op("(")) {
            if (accept_word("MAX")) ts.max = true;
            else ts.n1 = std::stoi(take().text);
            if (accept_op(",")) ts.n2 = std::stoi(take().text);
            expect_op(")");
        }
    };
    int style = -1;
    if (convert) {
        read_type();
        expect_op(",");
        x = value();
        if (accept_op(",")) {
            const token s = take();
            if (s.kind != tsql_tok::number) throw refusal{"CONVERT with a style that is no constant"};
            style = std::stoi(s.text);
        }
    } else {
        x = value();
        expect_word("AS");
        read_type();
    }
    expect_op(")");
    const std::string& t = ts.name;
    if (t == "int" || t == "smallint" || t == "tinyint" || t == "bigint") {
        // SQL Server cuts the fraction off where MySQL would round it.
        if (x.k == K::integer || x.k == K::null_value) return node{"CAST(" + x.sql + " AS SIGNED)", K::integer};
        if (numeric(x.k)) return node{"CAST(TRUNCATE(" + x.sql + ", 0) AS SIGNED)", K::integer};
        if (x.k == K::text) return node{"CAST(" + x.sql + " AS SIGNED)", K::integer};
        throw refusal{"CAST of that value to " + t};
    }
    if (t == "decimal" || t == "numeric" || t == "money" || t == "smallmoney") {
        if (!numeric(x.k) && x.k != K::null_value && x.k != K::text) throw refusal{"CAST of that value to " + t};
        std::string type = t == "money" ? "DECIMAL(19,4)" : t == "smallmoney" ? "DECIMAL(10,4)"
                         : "DECIMAL(" + std::to_string(ts.n1 < 0 ? 18 : ts.n1) + "," + std::to_string(ts.n2 < 0 ? 0 : ts.n2) + ")";
        if (style > 0 && x.k != K::text) throw refusal{"CONVERT with the style " + std::to_string(style)};
        return node{"CAST(" + x.sql + " AS " + type + ")", t == "money" || t == "smallmoney" ? K::money : K::exact};
    }
    if (t == "float") {
        if (!numeric(x.k) && x.k != K::null_value) throw refusal{"CAST of that value to float"};
        return node{"(" + x.sql + " + 0E0)", K::floating};
    }
    if (t == "char" || t == "varchar" || t == "nchar" || t == "nvarchar") {
        const int n = ts.max ? -1 : ts.n1 < 0 ? 30 : ts.n1;
        // Functions, not CAST ... AS CHAR: a CAST would give the text the
        // connection's collation, which does not mix with the columns'.
        std::string text;
        if (x.k == K::date) {
            const char* pattern = date_style(style < 0 ? 0 : style);
            if (!pattern) throw refusal{"CONVERT of a date to text in the style " + std::to_string(style < 0 ? 0 : style)};
            text = "DATE_FORMAT(" + x.sql + ", '" + pattern + "')";
        } else if (x.k == K::money) {
            if (style > 0) throw refusal{"CONVERT of money in the style " + std::to_string(style)};
            text = "CONCAT(CAST(" + x.sql + " AS DECIMAL(19,2)))";  // two decimals, rounded
        } else if (x.k == K::integer || x.k == K::exact) {
            text = "CONCAT(" + x.sql + ")";
        } else if (x.k == K::text || x.k == K::null_value) {
            text = x.sql;
        } else {
            throw refusal{"CAST of that value to text, which SQL Server writes in its own form"};
        }
        std::string sql = n < 0 ? text : "LEFT(" + text + ", " + std::to_string(n) + ")";
        if ((t == "char" || t == "nchar") && n > 0) sql = "RPAD(" + sql + ", " + std::to_string(n) + ", ' ')";
        return node{sql, K::text};
    }
    if (t == "date" || t == "datetime" || t == "datetime2") {
        if (x.literal) to_date(x);
        if (x.k != K::date && x.k != K::null_value) throw refusal{"CAST of that value to " + t};
        const std::string type = t == "date" ? "DATE" : t == "datetime" ? "DATETIME(3)"
                               : "DATETIME(" + std::to_string(ts.n1 < 0 ? 6 : std::min(ts.n1, 6)) + ")";
        return node{"CAST(" + x.sql + " AS " + type + ")", K::date};
    }
    throw refusal{"CAST to " + t};
}

node expr_reader::function(const std::string& name)
{
    const std::string fn = lower(name);
    if (fn == "datepart" || fn == "datename" || fn == "dateadd" || fn == "datediff") return date_function(fn);
    expect_op("(");
    if ((fn == "count" || fn == "count_big") && accept_op("*")) {
        expect_op(")");
        return node{"COUNT(*)", K::integer};
    }
    bool distinct = false;
    if (fn == "count" || fn == "count_big" || fn == "sum" || fn == "avg" || fn == "min" || fn == "max")
        distinct = accept_word("DISTINCT");
    std::vector<node> args;
    if (!is_op(")")) {
        do args.push_back(value());
        while (accept_op(","));
    }
    expect_op(")");
    if (is_word(peek(), "OVER")) throw refusal{"a window function (OVER)"};
    const auto count = [&](std::size_t low, std::size_t high) {
        if (args.size() < low || args.size() > high)
            throw refusal{fn + "() with " + std::to_string(args.size()) + " arguments"};
    };
    const auto text_arg = [&](std::size_t i) {
        if (args[i].k != K::text && args[i].k != K::null_value) throw refusal{fn + "() of a value that is no text"};
        return args[i].sql;
    };
    const auto number_arg = [&](std::size_t i) {
        if (!numeric(args[i].k) && args[i].k != K::null_value) throw refusal{fn + "() of a value that is no number"};
        return args[i].sql;
    };
    const auto date_arg = [&](std::size_t i) {
        if (args[i].literal) to_date(args[i]);
        if (args[i].k != K::date && args[i].k != K::null_value) throw refusal{fn + "() of a value that is no date"};
        return args[i].sql;
    };
    const std::string up = [&] {
        std::string u = fn;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    const std::string dist = distinct ? "DISTINCT " : "";
    if (fn == "count" || fn == "count_big") {
        count(1, 1);
        return node{"COUNT(" + dist + args[0].sql + ")", K::integer};
    }
    if (fn == "min" || fn == "max") {
        count(1, 1);
        return node{up + "(" + dist + args[0].sql + ")", args[0].k};
    }
    if (fn == "sum") {
        count(1, 1);
        return node{"SUM(" + dist + number_arg(0) + ")", args[0].k};
    }
    if (fn == "avg") {
        count(1, 1);
        const std::string a = number_arg(0);
        // SQL Server averages whole numbers to a whole number (cut off) and
        // money to money.
        if (args[0].k == K::integer) return node{"TRUNCATE(AVG(" + dist + a + "), 0)", K::integer};
        if (args[0].k == K::money) return node{"CAST(AVG(" + dist + a + ") AS DECIMAL(19,4))", K::money};
        return node{"AVG(" + dist + a + ")", args[0].k};
    }
    if (fn == "isnull") {
        count(2, 2);
        node a = args[0], b = args[1];
        if (a.k == K::date && b.literal) to_date(b);
        if (b.k != K::null_value && a.k != K::null_value && a.k != b.k && !(numeric(a.k) && numeric(b.k)))
            throw refusal{"isnull() of values of different kinds"};
        return node{"IFNULL(" + a.sql + ", " + b.sql + ")", a.k == K::null_value ? b.k : a.k};
    }
    if (fn == "coalesce" || fn == "nullif") {
        count(2, fn == "nullif" ? 2 : 64);
        K k = K::null_value;
        std::string list;
        for (node& a : args) {
            if (k == K::date && a.literal) to_date(a);
            if (a.k != K::null_value && k != K::null_value && a.k != k) {
                if (!numeric(a.k) || !numeric(k)) throw refusal{fn + "() of values of different kinds"};
                k = wider(k, a.k);
            } else if (a.k != K::null_value) {
                k = a.k;
            }
            list += (list.empty() ? "" : ", ") + a.sql;
        }
        return node{up + "(" + list + ")", k};
    }
    if (fn == "len") {
        count(1, 1);
        // SQL Server does not count trailing blanks.
        return node{"CHAR_LENGTH(TRIM(TRAILING ' ' FROM " + text_arg(0) + "))", K::integer};
    }
    if (fn == "upper" || fn == "lower" || fn == "ltrim" || fn == "rtrim" || fn == "reverse") {
        count(1, 1);
        return node{up + "(" + text_arg(0) + ")", K::text};
    }
    if (fn == "left" || fn == "right") {
        count(2, 2);
        return node{up + "(" + text_arg(0) + ", " + number_arg(1) + ")", K::text};
    }
    if (fn == "substring") {
        count(3, 3);
        // A start below 1 counts the characters before the first one in
        // SQL Server; MySQL counts from the end.
        if (args[1].k != K::integer || args[1].sql.empty() || !std::isdigit(static_cast<unsigned char>(args[1].sql[0])) ||
            std::stol(args[1].sql) < 1)
            throw refusal{"substring() with a start that is no constant of 1 or more"};
        return node{"SUBSTRING(" + text_arg(0) + ", " + args[1].sql + ", " + number_arg(2) + ")", K::text};
    }
    if (fn == "charindex") {
        count(2, 3);
        return node{"LOCATE(" + text_arg(0) + ", " + text_arg(1) + (args.size() == 3 ? ", " + number_arg(2) : "") + ")",
                    K::integer};
    }
    if (fn == "replicate") {
        count(2, 2);
        return node{"REPEAT(" + text_arg(0) + ", " + number_arg(1) + ")", K::text};
    }
    if (fn == "space") {
        count(1, 1);
        return node{"SPACE(" + number_arg(0) + ")", K::text};
    }
    if (fn == "abs" || fn == "floor" || fn == "ceiling" || fn == "sign") {
        count(1, 1);
        return node{up + "(" + number_arg(0) + ")", args[0].k};
    }
    if (fn == "round") {
        count(2, 3);
        const bool cut = args.size() == 3 && args[2].sql != "0";
        return node{std::string(cut ? "TRUNCATE(" : "ROUND(") + number_arg(0) + ", " + number_arg(1) + ")", args[0].k};
    }
    if (fn == "getdate" || fn == "sysdatetime" || fn == "getutcdate" || fn == "sysutcdatetime") {
        count(0, 0);
        const bool utc = fn.find("utc") != std::string::npos;
        const bool fine = fn.starts_with("sys");
        return node{std::string(utc ? "UTC_TIMESTAMP(" : "NOW(") + (fine ? "6)" : "3)"), K::date};
    }
    if (fn == "year" || fn == "month" || fn == "day") {
        count(1, 1);
        return node{up + "(" + date_arg(0) + ")", K::integer};
    }
    throw refusal{"the function " + fn + "() has no MySQL form of the same result"};
}

node expr_reader::date_function(const std::string& fn)
{
    expect_op("(");
    const std::string part = date_part(name_token());
    std::vector<node> args;
    while (accept_op(",")) args.push_back(value());
    expect_op(")");
    const std::size_t want = fn == "datepart" || fn == "datename" ? 1 : 2;
    if (args.size() != want) throw refusal{fn + "() with " + std::to_string(args.size() + 1) + " arguments"};
    const auto date_arg = [&](node& a) {
        if (a.literal) to_date(a);
        if (a.k != K::date && a.k != K::null_value) throw refusal{fn + "() of a value that is no date"};
        return a.sql;
    };
    if (fn == "datepart") return node{std::string(part_function(part)) + "(" + date_arg(args[0]) + ")", K::integer};
    if (fn == "datename") {
        if (part == "month" || part == "weekday") throw refusal{"datename() of a " + part + ", which is in the source's language"};
        return node{"CAST(" + std::string(part_function(part)) + "(" + date_arg(args[0]) + ") AS CHAR)", K::text};
    }
    if (fn == "dateadd") {
        if (args[0].k != K::integer) throw refusal{"dateadd() by a count that is no whole number"};
        std::string unit = part == "dayofyear" ? "DAY" : part;
        if (unit == "weekday" || unit == "millisecond") throw refusal{"dateadd() of the part " + part};
        for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A date literal is a datetime there, as in SQL Server.
        const bool lit = args[1].literal;
        std::string d = date_arg(args[1]);
        if (lit) d = "CAST(" + d + " AS DATETIME(3))";
        return node{"DATE_ADD(" + d + ", INTERVAL " + args[0].sql + " " + unit + ")", K::date};
    }
    // DATEDIFF counts the boundaries crossed between the two dates.
    const std::string a = date_arg(args[0]), b = date_arg(args[1]);
    const std::string years = "(YEAR(" + b + ") - YEAR(" + a + "))";
    if (part == "year") return node{years, K::integer};
    if (part == "quarter") return node{"(" + years + " * 4 + QUARTER(" + b + ") - QUARTER(" + a + "))", K::integer};
    if (part == "month") return node{"(" + years + " * 12 + MONTH(" + b + ") - MONTH(" + a + "))", K::integer};
    if (part == "day" || part == "dayofyear") return node{"DATEDIFF(" + b + ", " + a + ")", K::integer};
    throw refusal{"datediff() in " + part + "s, which MySQL counts otherwise"};
}

}  // namespace sql_select_detail
