// SQL batch execution: SELECT (table rows, COUNT(*), @@VERSION and a few
// system functions), EXEC of the catalogue procedures, USE and SET. The whole
// batch is parsed first, so a syntax error runs nothing, as on SQL Server.
#include <regex>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tds_lexer.h"
#include "tds_script.h"
#include "tds_session.h"
#include "tds_text.h"

namespace tds {
namespace {

// One entry of a select list. kind decides how run_select builds the column; text holds the column
// name, the literal's text, or the object-name string of IDENT_SEED. alias becomes the wire column
// name, so a computed item without an alias is sent nameless.
struct select_item {
    enum kind_t { star, count, version, spid, textsize, dbname, servername, ident_seed, column, number, string } kind = star;
    std::string text;   // column name or literal
    std::string alias;
};

// A one- to three-part name from parser::object. resolve_table reads the last part as the object,
// the one before it as the owner and the first as the database only when there are three.
struct object_ref {
    std::vector<std::string> parts;  // as written: [db.][owner.]name ("" for db..name)
    std::string shown() const
    {
        std::string s;
        // Joins the parts with dots, so an empty owner shows again as written: {"db", "", "T"}
        // gives "db..T".
        for (size_t k = 0; k < parts.size(); ++k) s += (k ? "." : "") + parts[k];
        return s;
    }
};

// One ORDER BY term: a column, optionally with a binary collation
// (*_BIN, *_BIN2: code-unit order) and DESC.
struct order_item {
    std::string column;
    bool binary = false;
    bool desc = false;
};

// One comparison of a row filter: column op literal (=, <>, <, <=, >, >=).
struct key_term {
    std::string column;
    std::string op;
    literal value;
};

// One parsed statement. Which fields matter depends on kind: select uses items, order, from, top
// and the WHERE fields; exec uses proc and args; use uses word; set uses word and value; noop
// stands for BEGIN, COMMIT and ROLLBACK.
struct statement {
    enum kind_t { select, exec, use, set, noop } kind = noop;
    std::vector<select_item> items;
    std::vector<order_item> order;
    std::optional<object_ref> from;
    // Set by a constant WHERE whose two numbers differ (WHERE 1=0). It empties the result without
    // needing a FROM.
    bool where_false = false;
    // A row filter: any of the groups, each all of its comparisons
    // ("(a > 1) OR (a = 1 AND b > 'x')", as a resumed read sends it).
    std::vector<std::vector<key_term>> where_any;
    // -1 means no TOP. Zero drops every row in both paths of run_select.
    int64_t top = -1;
    object_ref proc;
    std::vector<proc_arg> args;
    std::string word, value;  // USE name; SET option value
};

// Recursive-descent parser over a token vector built in the constructor. pos_ never moves past the
// last token, and lookahead beyond it yields that last token, so end-of-input checks see tok::end
// however far they peek.
class parser {
public:
    // tokenize can throw lex_error here; execute_batch reports it as an unclosed quotation mark.
    explicit parser(const std::string& sql) : toks_(tokenize(sql)) {}

    // Empty statements (bare semicolons) are skipped. Only the first statement gets first = true,
    // so only it may call a procedure without EXEC.
    std::vector<statement> parse()
    {
        std::vector<statement> out;
        while (peek().kind != tok::end) {
            if (accept_op(";")) continue;
            out.push_back(parse_statement(out.empty()));
        }
        return out;
    }

private:
    const token& peek(size_t k = 0) const { return pos_ + k < toks_.size() ? toks_[pos_ + k] : toks_.back(); }
    const token& next()
    {
        const token& t = peek();
        // At the last token the position stays put, so repeated next() calls keep returning the
        // end token instead of reading past the vector.
        if (pos_ + 1 < toks_.size()) ++pos_;
        return t;
    }
    bool accept(const char* w)
    {
        if (!is_word(peek(), w)) return false;
        next();
        return true;
    }
    bool at_op(const char* op) const { return peek().kind == tok::op && peek().text == op; }
    bool accept_op(const char* op)
    {
        if (!at_op(op)) return false;
        next();
        return true;
    }
    // At end of input there is no current token, so the message names the token before it; for
    // "SELECT" alone that is the SELECT keyword. A reserved word gives error 156 with the keyword
    // upper-cased; anything else gives 102 with the token's text.
    [[noreturn]] void syntax_error() const
    {
        const token& t = peek();
        if (t.kind == tok::end) {
            const token& prev = pos_ > 0 ? toks_[pos_ - 1] : t;
            throw sql_error{102, 1, 15, "Incorrect syntax near '" + prev.text + "'.", ""};
        }
        if (t.kind == tok::name && is_reserved(t.text))
            throw sql_error{156, 1, 15, "Incorrect syntax near the keyword '" + upper(t.text) + "'.", ""};
        throw sql_error{102, 1, 15, "Incorrect syntax near '" + t.text + "'.", ""};
    }
    void expect_op(const char* op)
    {
        if (!accept_op(op)) syntax_error();
    }
    std::string name()
    {
        // A quoted or bracketed name (qname) may spell a reserved word; a plain name may not.
        if (peek().kind != tok::name && peek().kind != tok::qname) syntax_error();
        if (peek().kind == tok::name && is_reserved(peek().text)) syntax_error();
        return next().text;
    }
    // A dot directly followed by another dot records an empty part. "db..T" thus gives {"db", "",
    // "T"}, which resolve_table reads as database db with no owner.
    object_ref object()
    {
        object_ref r;
        r.parts.push_back(name());
        while (accept_op(".")) {
            if (at_op(".")) {
                r.parts.emplace_back();
                continue;
            }
            r.parts.push_back(name());
        }
        // Four or more parts, such as a server-qualified name, are rejected as a syntax error.
        if (r.parts.size() > 3) syntax_error();
        return r;
    }

    statement parse_statement(bool first)
    {
        const token& t = peek();
        if (is_word(t, "SELECT")) return parse_select();
        if (is_word(t, "EXEC") || is_word(t, "EXECUTE")) {
            next();
            return parse_exec();
        }
        if (is_word(t, "USE")) {
            next();
            statement s;
            s.kind = statement::use;
            s.word = name();
            return s;
        }
        if (is_word(t, "SET")) return parse_set();
        // Transaction statements are accepted and do nothing. An optional TRAN or TRANSACTION word
        // is consumed so it is not read as the next statement.
        if (is_word(t, "BEGIN") || is_word(t, "COMMIT") || is_word(t, "ROLLBACK")) {
            next();
            if (!accept("TRAN")) accept("TRANSACTION");
            return statement{};
        }
        // A non-reserved name at the start of the batch is taken as a procedure call with EXEC
        // left out. At any later position it falls through to a syntax error.
        if (first && (t.kind == tok::name || t.kind == tok::qname) && !is_reserved(t.text)) return parse_exec();
        // syntax_error never returns, so no return statement is needed after it.
        syntax_error();
    }

    statement parse_set()
    {
        next();
        statement s;
        s.kind = statement::set;
        // Only the first option name is kept. Further comma-separated names are consumed and
        // dropped, so "SET A, B ON" records A with value ON.
        s.word = upper(name());
        while (accept_op(",")) name();
        const token& v = peek();
        // The value may be any token except an operator or the end. SET TEXTSIZE 2048 stores word
        // "TEXTSIZE" and value "2048"; SET NOCOUNT ON stores "ON".
        if (v.kind == tok::end || v.kind == tok::op) syntax_error();
        s.value = upper(next().text);
        return s;
    }

    statement parse_exec()
    {
        statement s;
        s.kind = statement::exec;
        // A leading "@var =" that would capture the return status is skipped; nothing is stored
        // for it.
        if (peek().kind == tok::variable && peek(1).kind == tok::op && peek(1).text == "=") {
            next();
            next();
        }
        s.proc = object();
        bool named = false;
        // Arguments are separated by commas. After the first argument, any token that is not a
        // comma ends the call and is left for the next statement.
        while (peek().kind != tok::end && !at_op(";")) {
            if (!s.args.empty() && !accept_op(",")) break;
            proc_arg a;
            if (peek().kind == tok::variable && peek(1).kind == tok::op && peek(1).text == "=") {
                a.name = next().text.substr(1);
                next();
                named = true;
            } else if (named) {
                throw sql_error{119, 1, 15,
                                "Must pass parameter number 2 and subsequent parameters as '@name = value'. After the "
                                "form '@name = value' has been used, all subsequent parameters must be passed in the "
                                "form '@name = value'.",
                                ""};
            }
            std::string sign;
            // A minus sign is kept in front of the value text; a plus sign is dropped.
            if (at_op("-") || at_op("+")) sign = next().text == "-" ? "-" : "";
            const token& v = peek();
            switch (v.kind) {
            case tok::string:
            case tok::nstring:
            case tok::qname:
            case tok::number:
                a.value = sign + v.text;
                break;
            // Hex literals get their 0x prefix back, so the procedure sees them as written.
            case tok::hex: a.value = "0x" + v.text; break;
            case tok::name:
                // NULL leaves value and is_default as they were on the fresh proc_arg.
                if (is_word(v, "NULL")) break;
                if (is_word(v, "DEFAULT")) {
                    a.is_default = true;
                    break;
                }
                if (is_reserved(v.text)) syntax_error();
                a.value = v.text;
                break;
            default: syntax_error();
            }
            next();
            // An OUTPUT or OUT marker is accepted and ignored.
            if (!accept("OUTPUT")) accept("OUT");
            s.args.push_back(std::move(a));
        }
        return s;
    }

    // "(term AND term ...)" or one term alone.
    std::vector<key_term> parse_filter_group()
    {
        const bool paren = accept_op("(");
        std::vector<key_term> group;
        do {
            key_term t;
            // The parser allows only one level of parentheses per group, and each term must be a
            // column name followed by an operator and a literal.
            t.column = name();
            const token& op = peek();
            if (op.kind != tok::op) syntax_error();
            t.op = next().text;
            // Joins two-character operators that arrive as separate op tokens: "<" followed by ">"
            // or "=" gives "<>" or "<=", and ">" followed by "=" gives ">=".
            if (t.op == "<" && peek().kind == tok::op && (peek().text == ">" || peek().text == "=")) t.op += next().text;
            else if (t.op == ">" && peek().kind == tok::op && peek().text == "=") t.op += next().text;
            if (t.op != "=" && t.op != "<>" && t.op != "<" && t.op != "<=" && t.op != ">" && t.op != ">=") syntax_error();
            std::string sign;
            if (peek().kind == tok::op && peek().text == "-") sign = next().text;
            const token& v = peek();
            switch (v.kind) {
            case tok::number: t.value.kind = literal::number; t.value.text = sign + v.text; break;
            case tok::string: t.value.kind = literal::string; t.value.text = v.text; break;
            case tok::nstring: t.value.kind = literal::nstring; t.value.text = v.text; break;
            case tok::hex: t.value.kind = literal::hex; t.value.text = v.text; break;
            default: syntax_error();
            }
            // A minus sign is allowed only before a number, so "a = -'x'" is a syntax error.
            if (!sign.empty() && v.kind != tok::number) syntax_error();
            next();
            group.push_back(std::move(t));
        } while (accept("AND"));
        if (paren) expect_op(")");
        return group;
    }

    statement parse_select()
    {
        next();
        statement s;
        s.kind = statement::select;
        // TOP takes a numeric literal, written bare or in parentheses; a variable or expression is
        // a syntax error.
        if (accept("TOP")) {
            const bool paren = accept_op("(");
            if (peek().kind != tok::number) syntax_error();
            s.top = std::atoll(next().text.c_str());
            if (paren) expect_op(")");
        }
        do {
            select_item it;
            const token& t = peek();
            if (accept_op("*")) {
                it.kind = select_item::star;
            } else if ((is_word(t, "COUNT") || is_word(t, "COUNT_BIG")) && peek(1).text == "(") {
                next();
                next();
                expect_op("*");
                expect_op(")");
                it.kind = select_item::count;
            } else if (t.kind == tok::variable) {
                // Only four global variables are recognised. Any other @name raises error 137,
                // quoting the name as written.
                const std::string v = upper(next().text);
                if (v == "@@VERSION") it.kind = select_item::version;
                else if (v == "@@SPID") it.kind = select_item::spid;
                else if (v == "@@TEXTSIZE") it.kind = select_item::textsize;
                else if (v == "@@SERVERNAME") it.kind = select_item::servername;
                else throw sql_error{137, 2, 15, "Must declare the scalar variable \"" + t.text + "\".", ""};
            } else if (is_word(t, "IDENT_SEED") && peek(1).text == "(") {
                next();
                next();
                // IDENT_SEED takes one string literal. Its text is the object name that
                // identity_table looks up later.
                if (peek().kind != tok::string && peek().kind != tok::nstring) syntax_error();
                it.kind = select_item::ident_seed;
                it.text = next().text;
                expect_op(")");
            } else if (is_word(t, "DB_NAME") && peek(1).text == "(") {
                // DB_NAME is accepted only with empty parentheses and always reports the session's
                // current database.
                next();
                next();
                expect_op(")");
                it.kind = select_item::dbname;
            } else if (t.kind == tok::number || t.kind == tok::string || t.kind == tok::nstring) {
                it.kind = t.kind == tok::number ? select_item::number : select_item::string;
                it.text = next().text;
            } else {
                it.kind = select_item::column;
                it.text = name();
            }
            // An alias comes either after AS or as a bare following name, so "SELECT a b" names
            // column a as b. A reserved word after the item ends it instead.
            if (accept("AS")) it.alias = name();
            else if (peek().kind == tok::qname || (peek().kind == tok::name && !is_reserved(peek().text)))
                it.alias = next().text;
            s.items.push_back(std::move(it));
        } while (accept_op(","));
        if (accept("FROM")) s.from = object();
        if (accept("WHERE")) {
            // The two numbers are compared by their text. WHERE 1=1 keeps the rows and WHERE 1=0
            // sets where_false.
            if (peek().kind == tok::number) {  // constant conditions: WHERE 1=0, WHERE 1=1
                const std::string a = next().text;
                expect_op("=");
                if (peek().kind != tok::number) syntax_error();
                s.where_false = a != next().text;
            } else {
                // Groups joined by OR. parse_filter_group joins the terms inside each group with
                // AND.
                do s.where_any.push_back(parse_filter_group());
                while (accept("OR"));
            }
        }
        if (is_word(peek(), "ORDER") && is_word(peek(1), "BY")) {
            next();
            next();
            do {
                order_item o;
                o.column = name();
                if (accept("COLLATE")) {
                    const std::string collation = upper(name());
                    // A collation counts as binary when its upper-cased name is longer than four
                    // characters and ends in _BIN or _BIN2. LATIN1_GENERAL_BIN2 qualifies; a bare
                    // "_BIN" does not.
                    o.binary = collation.size() > 4 && (collation.ends_with("_BIN") || collation.ends_with("_BIN2"));
                }
                if (accept("DESC")) o.desc = true;
                else accept("ASC");
                s.order.push_back(std::move(o));
            } while (accept_op(","));
        }
        return s;
    }

    std::vector<token> toks_;
    size_t pos_ = 0;
};

// An nvarchar column description with the given name and length; its other fields keep the
// wire_column defaults.
wire_column nvarchar_col(const std::string& name, int length)
{
    wire_column c;
    c.type.t = sql_type::nvarchar;
    c.type.length = length;
    c.name = name;
    return c;
}

// The database is the session's unless the name has three parts. The owner is the next-to-last
// part, or empty for one part and for db..name. An unknown database leaves d null and reports the
// same error 208 as an unknown table, naming the object as written.
const table_def& resolve_table(session& s, const object_ref& r)
{
    const database_def* d = s.db;
    const std::string& name = r.parts.back();
    std::string owner = r.parts.size() >= 2 ? r.parts[r.parts.size() - 2] : "";
    if (r.parts.size() == 3) d = s.cat.find(r.parts[0]);
    const table_def* t = d ? d->find_table(name, owner) : nullptr;
    if (!t) throw sql_error{208, 1, 16, "Invalid object name '" + r.shown() + "'.", ""};
    return *t;
}

// The table a name in OBJECT_ID('[owner].[table]') names; nullptr when
// there is none.
const table_def* identity_table_any(session& s, const std::string& text)
{
    object_ref r;
    try {
        // Only names, quoted names and dots are accepted. Any other token, such as a parenthesis
        // or a literal, means the string names no table.
        for (const token& t : tokenize(text)) {
            if (t.kind == tok::name || t.kind == tok::qname) r.parts.push_back(t.text);
            else if (t.kind == tok::end) break;
            else if (t.kind != tok::op || t.text != ".") return nullptr;
        }
    } catch (const lex_error&) {
        // Lexer and lookup failures both come back as nullptr, so callers can answer NULL or an
        // empty result instead of raising an error.
        return nullptr;
    }
    if (r.parts.empty() || r.parts.size() > 3) return nullptr;
    try {
        return &resolve_table(s, r);
    } catch (const sql_error&) {
        return nullptr;
    }
}

// The table an object name in a string names ("[dbo].[T]", "T"), when it has
// an identity column.
const table_def* identity_table(session& s, const std::string& text)
{
    const table_def* t = identity_table_any(s, text);
    if (!t) return nullptr;
    // Returns the table as soon as it finds an identity column; a table without one yields
    // nullptr, just like a missing table.
    for (const auto& col : t->cols)
        if (col.identity) return t;
    return nullptr;
}

// Text of a text cell as code units for ordering: CP1252 bytes, or UTF-16
// units of an n-type; case folded (ASCII) unless the order is binary.
std::vector<uint16_t> order_units(const cell& c, const type_desc& type, bool binary)
{
    std::vector<uint16_t> u;
    // n-type cells store UTF-16LE, so each pair of bytes becomes one unit with the low byte first.
    // A trailing odd byte is ignored.
    if (is_unicode_kind(type.t)) {
        for (size_t k = 0; k + 1 < c.s.size(); k += 2)
            u.push_back(static_cast<uint16_t>(static_cast<uint8_t>(c.s[k]) | static_cast<uint8_t>(c.s[k + 1]) << 8));
    } else {
        for (char ch : c.s) u.push_back(static_cast<uint8_t>(ch));
    }
    // Case folding covers only ASCII a–z. With it, 'abc  ' and 'ABC' give equal unit sequences,
    // once trailing blanks are dropped as well.
    if (!binary)
        for (uint16_t& x : u)
            if (x >= 'a' && x <= 'z') x = static_cast<uint16_t>(x - 'a' + 'A');
    // Trailing blanks do not count in SQL Server comparisons.
    while (!u.empty() && u.back() == ' ') u.pop_back();
    return u;
}

int compare_cells(const cell& a, const cell& b, const type_desc& type, bool binary)
{
    // NULL sorts before any value, and two NULLs are equal. With a NULL and b not, the result is 0
    // − 1 = −1.
    if (a.null || b.null) return (a.null ? 0 : 1) - (b.null ? 0 : 1);
    const auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
    // Text compares its code units lexicographically; binary, uniqueidentifier and CLR values
    // compare their raw stored bytes.
    if (is_text_kind(type.t) || is_unicode_kind(type.t))
        return cmp(order_units(a, type, binary), order_units(b, type, binary));
    if (is_binary_kind(type.t) || type.t == sql_type::uniqueidentifier || is_clr_kind(type.t)) return cmp(a.s, b.s);
    if (is_exact_numeric(type.t)) return cmp(a.d, b.d);
    if (type.t == sql_type::float_ || type.t == sql_type::real) return cmp(a.f, b.f);
    // Date kinds compare i first and use j only to break a tie.
    if (is_date_kind(type.t)) {
        if (const int c = cmp(a.i, b.i)) return c;
        return cmp(a.j, b.j);
    }
    return cmp(a.i, b.i);
}

// The order rows of a stored table are sent in; empty for the stored order
// (no ORDER BY, or a generated table, whose rows come in key order).
std::vector<size_t> row_order(const table_def& t, const std::vector<order_item>& order)
{
    std::vector<size_t> idx;
    // Each ORDER BY column is looked up before sorting, so an unknown name raises 207 even when
    // the table is empty.
    if (order.empty() || t.generator) return idx;
    std::vector<int> cols;
    for (const order_item& o : order) {
        const int k = t.find_column(o.column);
        if (k < 0) throw sql_error{207, 1, 16, "Invalid column name '" + o.column + "'.", ""};
        cols.push_back(k);
    }
    idx.resize(t.rows.size());
    for (size_t n = 0; n < idx.size(); ++n) idx[n] = n;
    // A stable sort keeps the stored order among rows that tie on every key. For each key in turn,
    // DESC negates the comparison and the first non-zero result decides.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
        for (size_t k = 0; k < cols.size(); ++k) {
            const auto c = static_cast<size_t>(cols[k]);
            int r = compare_cells(t.rows[x][c], t.rows[y][c], t.cols[c].type, order[k].binary);
            if (order[k].desc) r = -r;
            if (r != 0) return r < 0;
        }
        return false;
    });
    // Indices into t.rows in send order; for ORDER BY b DESC over b values {1, 3, 2}, the result
    // is {1, 2, 0}.
    return idx;
}

// The row filter of a WHERE over a table's columns; empty when there is none.
std::function<bool(const row&)> row_filter(const table_def& t, const statement& st)
{
    if (st.where_any.empty()) return {};
    struct compiled {
        size_t column;
        std::string op;
        cell value;
    };
    std::vector<std::vector<compiled>> groups;
    for (const auto& group : st.where_any) {
        std::vector<compiled> g;
        for (const key_term& term : group) {
            const int k = t.find_column(term.column);
            if (k < 0) throw sql_error{207, 1, 16, "Invalid column name '" + term.column + "'.", ""};
            std::string error;
            const std::optional<cell> value =
                convert_literal(term.value, t.cols[static_cast<size_t>(k)].type, date_order::mdy, error);
            if (!value) throw sql_error{245, 1, 16, error.empty() ? "Conversion failed." : error, ""};
            g.push_back(compiled{static_cast<size_t>(k), term.op, *value});
        }
        groups.push_back(std::move(g));
    }
    // The filter keeps a reference to t, so the table must outlive it. A row passes if some group
    // has all its terms true: for (a > 1) OR (a = 1 AND b > 'x'), the row a=1, b='y' fails the
    // first group and passes the second.
    return [&t, groups = std::move(groups)](const row& r) {
        for (const auto& g : groups) {
            bool all = true;
            for (const compiled& c : g) {
                const cell& v = r[c.column];
                if (v.null) { all = false; break; }  // NULL compares to nothing
                const int cmp = compare_cells(v, c.value, t.cols[c.column].type, false);
                // The parser yields only the six comparison operators, and any operator not
                // matched here is treated as >=.
                const bool ok = c.op == "=" ? cmp == 0 : c.op == "<>" ? cmp != 0 : c.op == "<" ? cmp < 0
                              : c.op == "<=" ? cmp <= 0 : c.op == ">" ? cmp > 0 : cmp >= 0;
                if (!ok) { all = false; break; }
            }
            if (all) return true;
        }
        return false;
    };
}

// The rows of the table the filter accepts.
int64_t filtered_count(const table_def& t, const std::function<bool(const row&)>& keep)
{
    // With no filter the count comes straight from row_count, without visiting any rows.
    if (!keep) return t.row_count();
    int64_t n = 0;
    row generated;
    for (int64_t i = 0; i < t.row_count(); ++i) {
        // Rows of a generated table are built one at a time into a single reused row, so the table
        // is never materialised in memory.
        if (t.generator) t.generator(i, generated);
        if (keep(t.generator ? generated : t.rows[static_cast<size_t>(i)])) ++n;
    }
    return n;
}

// Runs one SELECT by one of two paths. If there is a FROM and every item is * or a column, the
// table's rows are streamed by send_table. Otherwise exactly one computed row is built, item by
// item.
void run_select(session& s, const statement& st, bool more)
{
    const table_def* t = st.from ? &resolve_table(s, *st.from) : nullptr;
    // A row filter with no FROM has no columns to refer to, which gives error 4104.
    if (!t && !st.where_any.empty()) throw sql_error{4104, 1, 16, "The multi-part identifier could not be bound.", ""};
    const std::function<bool(const row&)> keep = t ? row_filter(*t, st) : std::function<bool(const row&)>();
    // Table rows: SELECT * or a column list.
    bool table_read = t != nullptr;
    for (const auto& it : st.items) table_read &= it.kind == select_item::star || it.kind == select_item::column;
    if (table_read) {
        std::vector<int> cols;
        for (const auto& it : st.items) {
            if (it.kind == select_item::star) {
                for (size_t k = 0; k < t->cols.size(); ++k) cols.push_back(static_cast<int>(k));
                continue;
            }
            const int k = t->find_column(it.text);
            if (k < 0) throw sql_error{207, 1, 16, "Invalid column name '" + it.text + "'.", ""};
            cols.push_back(k);
        }
        // A constant false WHERE is passed as a row limit of 0, so the column metadata is still
        // sent with no rows.
        s.send_table(*t, cols, st.where_false ? 0 : st.top, more, row_order(*t, st.order), keep);
        return;
    }
    std::vector<wire_column> cols;
    row r;
    for (const auto& it : st.items) {
        cell c;
        c.null = false;
        wire_column w;
        switch (it.kind) {
        case select_item::star:
        case select_item::column:
            // A column mixed with computed items gives 207 when there is no FROM, or 8120 when
            // there is one, because no GROUP BY is supported.
            if (!t) throw sql_error{207, 1, 16, "Invalid column name '" + it.text + "'.", ""};
            throw sql_error{8120, 1, 16, "Column '" + t->name + "." + it.text +
                                             "' is invalid in the select list because it is not contained in either "
                                             "an aggregate function or the GROUP BY clause.", ""};
        case select_item::count:
            w.type.t = sql_type::int_;
            // COUNT(*) is 0 under a false WHERE, the filtered row count with a FROM, and 1 without
            // one: SELECT COUNT(*) returns 1.
            c.i = st.where_false ? 0 : t ? filtered_count(*t, keep) : 1;
            break;
        case select_item::version:
            w = nvarchar_col("", 300);
            c.s = utf8_to_utf16le(s.cfg.version_text);
            break;
        case select_item::servername:
            w = nvarchar_col("", 128);
            c.s = utf8_to_utf16le(s.cfg.server_name);
            break;
        case select_item::dbname:
            w = nvarchar_col("", 128);
            c.s = utf8_to_utf16le(s.db->name);
            break;
        case select_item::ident_seed:
            // numeric(38,0); NULL for a table that is missing or has no identity column.
            w.type.t = sql_type::numeric;
            w.type.precision = 38;
            if (const table_def* seeded = identity_table(s, it.text)) {
                for (const auto& col : seeded->cols)
                    if (col.identity) {
                        c.d = col.seed;
                        break;
                    }
            } else {
                c.null = true;
            }
            break;
        case select_item::spid:
            w.type.t = sql_type::smallint;
            w.nullable = false;
            c.i = s.out.spid();
            break;
        case select_item::textsize:
            w.type.t = sql_type::int_;
            w.nullable = false;
            c.i = s.textsize;
            break;
        case select_item::number:
            // A literal containing '.', 'e' or 'E' becomes a float ("1.5" gives 1.5); otherwise it
            // is an int read with atoll ("42" gives 42).
            if (it.text.find_first_of(".eE") != std::string::npos) {
                w.type.t = sql_type::float_;
                c.f = std::strtod(it.text.c_str(), nullptr);
            } else {
                w.type.t = sql_type::int_;
                c.i = std::atoll(it.text.c_str());
            }
            w.nullable = false;
            break;
        case select_item::string:
            w.type.t = sql_type::varchar;
            // The length is the literal's UTF-8 byte count, with a floor of 1 so that '' still
            // gets a valid varchar(1).
            w.type.length = std::max<int>(1, static_cast<int>(it.text.size()));
            w.nullable = false;
            c.s = utf8_to_cp1252(it.text);
            break;
        }
        w.name = it.alias;
        cols.push_back(w);
        r.push_back(std::move(c));
    }
    std::vector<row> rows;
    // A false WHERE drops the row, except when COUNT is the first item: an aggregate still returns
    // one row, holding 0.
    if (!st.where_false || cols.empty() || st.items[0].kind == select_item::count) rows.push_back(std::move(r));
    if (st.top == 0) rows.clear();
    s.send_result(cols, rows, tok_done, more);
}

// The environment change is written before s.db moves, because it reports the old name as well as
// the new one. The informational message 5701 and the DONE token follow.
void run_use(session& s, const statement& st, bool more)
{
    database_def* d = s.cat.find(st.word);
    if (!d)
        throw sql_error{911, 1, 16, "Database '" + st.word + "' does not exist. Make sure that the name is entered correctly.", ""};
    write_envchange(s.out, 1, d->name, s.db->name);
    s.db = d;
    write_message(s.out, false, 5701, 1, 0, "Changed database context to '" + d->name + "'.", s.cfg.server_name);
    write_done(s.out, tok_done, more ? done_more : 0, cmd_none, 0);
}

void run_set(session& s, const statement& st, bool more)
{
    if (st.word == "TEXTSIZE") {
        // atoll gives 0 for non-numeric text. Zero and negative values restore the configured
        // default, and values above the int32 maximum are capped: SET TEXTSIZE 3000000000 stores
        // 2147483647.
        long long v = std::atoll(st.value.c_str());
        s.textsize = v <= 0 ? s.cfg.default_textsize : v > 2147483647LL ? 2147483647u : static_cast<uint32_t>(v);
    } else if (st.word == "NOCOUNT") {
        s.nocount = st.value == "ON";
    } else if (st.word == "FMTONLY") {
        // NOCOUNT and FMTONLY are set on only by the value ON. Other options are accepted and
        // ignored, but still answered with a DONE token.
        s.fmtonly = st.value == "ON";
    }
    write_done(s.out, tok_done, more ? done_more : 0, cmd_none, 0);
}

// Returns the bare procedure name and sets db to the database it runs in. A two-part owner is
// ignored; "master.dbo.sp_x" gives db master and name "sp_x", and an unknown database raises 911.
std::string proc_name(session& s, const object_ref& r, database_def*& db)
{
    db = s.db;
    if (r.parts.size() == 3) {
        db = s.cat.find(r.parts[0]);
        if (!db)
            throw sql_error{911, 1, 16,
                            "Database '" + r.parts[0] + "' does not exist. Make sure that the name is entered correctly.", ""};
    }
    return r.parts.back();
}

} // namespace

// The column collations of one table, as the catalogue gives them:
//   SELECT name, collation_name FROM sys.columns WHERE object_id = OBJECT_ID(N'...') ORDER BY column_id
//   SELECT name, collation FROM syscolumns WHERE id = OBJECT_ID(N'...') ORDER BY colid
// (name, collation; NULL for a column that holds no text). False for any
// other text.
bool run_column_collations(session& s, const std::string& sql, bool more)
{
    // The regexes are static, so they are compiled once. Each must match the whole batch,
    // case-insensitively, and the capture is the quoted text inside OBJECT_ID.
    static const std::regex views(
        R"(^\s*SELECT\s+name\s*,\s*collation_name\s+FROM\s+sys\.columns\s+WHERE\s+object_id\s*=\s*OBJECT_ID\s*\(\s*N?'((?:[^']|'')*)'\s*\)\s+ORDER\s+BY\s+column_id\s*;?\s*$)",
        std::regex::icase);
    static const std::regex tables(
        R"(^\s*SELECT\s+name\s*,\s*collation\s+FROM\s+syscolumns\s+WHERE\s+id\s*=\s*OBJECT_ID\s*\(\s*N?'((?:[^']|'')*)'\s*\)\s+ORDER\s+BY\s+colid\s*;?\s*$)",
        std::regex::icase);
    std::smatch m;
    if (!std::regex_match(sql, m, views) && !std::regex_match(sql, m, tables)) return false;
    std::string name = m[1].str();
    // Turns each doubled quote back into one: "O''Brien" becomes "O'Brien". Searching again from
    // at + 1 keeps a run like "''''" at two quotes.
    for (size_t at = name.find("''"); at != std::string::npos; at = name.find("''", at + 1)) name.erase(at, 1);
    std::vector<row> rows;
    // An unknown table still gets the two column descriptions, just with no rows.
    if (const table_def* t = identity_table_any(s, name))
        for (const auto& c : t->cols) {
            cell n, coll;
            n.null = false;
            n.s = utf8_to_utf16le(c.name);
            if (!c.collation.empty()) {
                coll.null = false;
                coll.s = utf8_to_utf16le(c.collation);
            }
            rows.push_back({n, coll});
        }
    s.send_result({nvarchar_col("name", 128), nvarchar_col("collation_name", 128)}, rows, tok_done, more);
    return true;
}

// The computed columns and CHECK constraints of one table, as the catalogue
// gives them (the catalog views from 2005 on, the system tables before):
//   SELECT name, definition, is_persisted FROM sys.computed_columns
//     WHERE object_id = OBJECT_ID(N'...') ORDER BY column_id
//   SELECT name, definition, is_disabled, is_not_trusted FROM sys.check_constraints
//     WHERE parent_object_id = OBJECT_ID(N'...') ORDER BY name
//   SELECT c.name, m.text, 0 FROM syscolumns c JOIN syscomments m ON m.id = c.id
//     AND m.number = c.colid WHERE c.id = OBJECT_ID(N'...') AND c.iscomputed = 1
//     ORDER BY c.colid, m.colid
//   SELECT o.name, m.text, OBJECTPROPERTY(o.id, 'CnstIsDisabled'),
//     OBJECTPROPERTY(o.id, 'CnstIsNotTrusted') FROM sysobjects o JOIN syscomments m
//     ON m.id = o.id WHERE o.parent_obj = OBJECT_ID(N'...') AND o.xtype = 'C'
//     ORDER BY o.name, m.colid
// False for any other text.
bool run_constraint_catalog(session& s, const std::string& sql, bool more)
{
    // Builds an anchored, case-insensitive regex: the head, then OBJECT_ID(N'...') with a quoted
    // name captured, then the tail, then an optional semicolon.
    const auto pattern = [](const char* head, const char* tail) {
        return std::regex(std::string(R"(^\s*)") + head + R"(\s*\(\s*N?'((?:[^']|'')*)'\s*\)\s*)" + tail + R"(\s*;?\s*$)",
                          std::regex::icase);
    };
    static const std::regex computed_views = pattern(
        R"(SELECT\s+name\s*,\s*definition\s*,\s*is_persisted\s+FROM\s+sys\.computed_columns\s+WHERE\s+object_id\s*=\s*OBJECT_ID)",
        R"(ORDER\s+BY\s+column_id)");
    static const std::regex checks_views = pattern(
        R"(SELECT\s+name\s*,\s*definition\s*,\s*is_disabled\s*,\s*is_not_trusted\s+FROM\s+sys\.check_constraints\s+WHERE\s+parent_object_id\s*=\s*OBJECT_ID)",
        R"(ORDER\s+BY\s+name)");
    static const std::regex computed_tables = pattern(
        R"(SELECT\s+c\.name\s*,\s*m\.text\s*,\s*0\s+FROM\s+syscolumns\s+c\s+JOIN\s+syscomments\s+m\s+ON\s+m\.id\s*=\s*c\.id\s+AND\s+m\.number\s*=\s*c\.colid\s+WHERE\s+c\.id\s*=\s*OBJECT_ID)",
        R"(AND\s+c\.iscomputed\s*=\s*1\s+ORDER\s+BY\s+c\.colid\s*,\s*m\.colid)");
    static const std::regex checks_tables = pattern(
        R"(SELECT\s+o\.name\s*,\s*m\.text\s*,\s*OBJECTPROPERTY\s*\(\s*o\.id\s*,\s*'CnstIsDisabled'\s*\)\s*,\s*OBJECTPROPERTY\s*\(\s*o\.id\s*,\s*'CnstIsNotTrusted'\s*\)\s+FROM\s+sysobjects\s+o\s+JOIN\s+syscomments\s+m\s+ON\s+m\.id\s*=\s*o\.id\s+WHERE\s+o\.parent_obj\s*=\s*OBJECT_ID)",
        R"(AND\s+o\.xtype\s*=\s*'C'\s+ORDER\s+BY\s+o\.name\s*,\s*m\.colid)");
    std::smatch m;
    int which = 0;
    // which records the query form: 1 and 2 are the catalog-view forms, 3 and 4 the system-table
    // forms. Odd values ask for computed columns and even ones for CHECK constraints.
    if (std::regex_match(sql, m, computed_views)) which = 1;
    else if (std::regex_match(sql, m, checks_views)) which = 2;
    else if (std::regex_match(sql, m, computed_tables)) which = 3;
    else if (std::regex_match(sql, m, checks_tables)) which = 4;
    else return false;
    std::string name = m[1].str();
    for (size_t at = name.find("''"); at != std::string::npos; at = name.find("''", at + 1)) name.erase(at, 1);
    const bool views = which <= 2;
    const auto text = [](const std::string& v) {
        cell c;
        c.null = false;
        c.s = utf8_to_utf16le(v);
        return c;
    };
    const auto flag = [](bool v) {
        cell c;
        c.null = false;
        c.i = v ? 1 : 0;
        return c;
    };
    wire_column flag_col;
    // The catalog views report flags as named bit columns. The system-table forms send int columns
    // with no name, as their SELECT list gives none.
    flag_col.type.t = views ? sql_type::bit : sql_type::int_;
    std::vector<wire_column> cols = {nvarchar_col("name", 128), nvarchar_col(views ? "definition" : "text", 4000)};
    std::vector<row> rows;
    const table_def* t = identity_table_any(s, name);
    if (which == 1 || which == 3) {
        flag_col.name = views ? "is_persisted" : "";
        cols.push_back(flag_col);
        if (t)
            for (const auto& c : t->cols)
                if (!c.computed.empty()) rows.push_back({text(c.name), text(c.computed), flag(views && c.persisted)});
    } else {
        flag_col.name = views ? "is_disabled" : "";
        cols.push_back(flag_col);
        flag_col.name = views ? "is_not_trusted" : "";
        cols.push_back(flag_col);
        std::vector<const check_def*> checks;
        if (t)
            for (const auto& c : t->checks) checks.push_back(&c);
        // CHECK constraints are sorted by name, ignoring case, to honour ORDER BY name; computed
        // columns keep the table's column order.
        std::sort(checks.begin(), checks.end(), [](const check_def* a, const check_def* b) { return ci_compare(a->name, b->name) < 0; });
        for (const check_def* c : checks)
            rows.push_back({text(c->name), text(c->definition), flag(c->disabled), flag(c->not_trusted)});
    }
    s.send_result(cols, rows, tok_done, more);
    return true;
}

// A SELECT that reads the catalogue views (sys.objects, sys.sql_modules,
// INFORMATION_SCHEMA.VIEWS, syscomments, fn_listextendedproperty, ...),
// calls OBJECT_DEFINITION or a hierarchyid method (GetLevel(), ToString(),
// GetAncestor(n)): run by the script loader's query reader. False for
// other text.
bool run_catalog_select(session& s, const std::string& sql, bool more)
{
    const std::string u = upper(sql);
    static constexpr const char* markers[] = {"SYS.", "INFORMATION_SCHEMA", "SYSOBJECTS", "SYSCOMMENTS",
                                              "OBJECT_DEFINITION", "FN_LISTEXTENDEDPROPERTY"};
    static const std::regex hierarchy_method(R"(\.\s*(GETLEVEL|TOSTRING|GETANCESTOR)\s*\()");
    bool found = std::regex_search(u, hierarchy_method);
    for (const char* m : markers) found |= u.find(m) != std::string::npos;
    size_t first = u.find_first_not_of(" \t\r\n");
    // The batch is taken only if it starts with SELECT and mentions a catalogue object,
    // OBJECT_DEFINITION, fn_listextendedproperty or a hierarchyid method call. Matching is done on
    // the upper-cased text.
    if (!found || first == std::string::npos || u.compare(first, 6, "SELECT") != 0) return false;
    script_loader::query_result r;
    try {
        r = script_loader::select_query(s.cat, *s.db, sql);
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        // The loader's runtime_error messages are mapped by prefix to SQL Server error numbers:
        // 208, 207 or 102. Anything else becomes 50000.
        if (m.rfind("Invalid object name", 0) == 0) throw sql_error{208, 1, 16, m, ""};
        if (m.rfind("Invalid column name", 0) == 0) throw sql_error{207, 1, 16, m, ""};
        if (m.rfind("Incorrect syntax", 0) == 0 || m.rfind("expected", 0) == 0) throw sql_error{102, 1, 15, m, ""};
        throw sql_error{50000, 1, 16, m, ""};
    }
    std::vector<wire_column> cols;
    // Every column is described as nullable, with types the loader reports, encoded for the
    // session's protocol version.
    for (size_t k = 0; k < r.names.size(); ++k) cols.push_back(make_wire_column(r.types[k], r.names[k], true, s.version));
    s.send_result(cols, r.rows, tok_done, more);
    return true;
}

// Runs one batch. The two regex-matched catalogue queries are tried first, then
// run_catalog_select, and only then is the full parse done. The first error stops the batch and
// sends an error DONE that keeps only the caller's done_more.
void execute_batch(session& s, const std::string& sql, bool tail_follows)
{
    const uint16_t tail = tail_follows ? done_more : 0;
    if (run_column_collations(s, sql, tail_follows)) return;
    if (run_constraint_catalog(s, sql, tail_follows)) return;
    try {
        if (run_catalog_select(s, sql, tail_follows)) return;
    } catch (const sql_error& e) {
        s.write_error(e);
        write_done(s.out, tok_done, static_cast<uint16_t>(done_error | tail), cmd_none, 0);
        return;
    }
    std::vector<statement> stmts;
    try {
        stmts = parser(sql).parse();
    } catch (const lex_error&) {
        // Lexer failures are reported as an unclosed quotation mark, error 105.
        s.write_error(sql_error{105, 1, 15, "Unclosed quotation mark after the character string ''.", ""});
        write_done(s.out, tok_done, static_cast<uint16_t>(done_error | tail), cmd_none, 0);
        return;
    } catch (const sql_error& e) {
        s.write_error(e);
        write_done(s.out, tok_done, static_cast<uint16_t>(done_error | tail), cmd_none, 0);
        return;
    }
    if (stmts.empty()) {
        // A batch holding only semicolons or whitespace still answers with one DONE token.
        write_done(s.out, tok_done, tail, cmd_none, 0);
        return;
    }
    for (size_t k = 0; k < stmts.size(); ++k) {
        const statement& st = stmts[k];
        // DONE_MORE is set on every statement's DONE except the last, and on the last too when the
        // caller has more to send.
        const bool more = k + 1 < stmts.size() || tail_follows;
        try {
            switch (st.kind) {
            case statement::select: run_select(s, st, more); break;
            case statement::use: run_use(s, st, more); break;
            case statement::set: run_set(s, st, more); break;
            case statement::noop: write_done(s.out, tok_done, more ? done_more : 0, cmd_none, 0); break;
            case statement::exec: {
                database_def* saved = s.db;
                database_def* target = nullptr;
                const std::string name = proc_name(s, st.proc, target);
                // The procedure runs with the session switched to its target database. The saved
                // database is restored afterwards, whether the call returns or throws.
                s.db = target;
                bool known = false;
                try {
                    known = run_catalog_proc(s, name, st.args, more);
                } catch (...) {
                    s.db = saved;
                    throw;
                }
                s.db = saved;
                // run_catalog_proc returns false for a name it does not know, which gives error
                // 2812, naming the procedure as written.
                if (!known) throw sql_error{2812, 62, 16, "Could not find stored procedure '" + st.proc.shown() + "'.", ""};
                break;
            }
            }
        } catch (const sql_error& e) {
            s.write_error(e);
            write_done(s.out, tok_done, static_cast<uint16_t>(done_error | tail), cmd_none, 0);
            return;
        }
    }
}

} // namespace tds
