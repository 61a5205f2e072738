// SQL Server queries as MySQL text: a recursive-descent reader of the query
// that writes the MySQL form while it reads. Names are resolved against the
// tables of the FROM clause (and of the queries around a subquery), so each
// column is written qualified by its table's alias or destination name.
#include "SQL/sql_select.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#include "SQL/sql_select_fn.h"
#include "SQL/sql_tsql_lex.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"

using K = sql_value_kind;
using namespace sql_select_detail;

namespace {

// Words that end a table reference or a select-list item rather than name
// its alias.
bool clause_word(const std::string& w)
{
    // Each word is compared case-insensitively through tk_iequal. alias() and select_list()
    // consult this list, so in "FROM t WHERE x = 1" the WHERE ends the table reference instead of
    // becoming the alias of t.
    static const char* const words[] = {"FROM",   "WHERE",  "INNER",  "LEFT",  "RIGHT",  "FULL",     "CROSS", "JOIN",
                                        "ON",     "GROUP",  "HAVING", "ORDER", "UNION",  "EXCEPT",   "INTERSECT",
                                        "WITH",   "OUTER",  "FOR",    "OPTION", "AS",    "INTO",     "OUTER", "APPLY",
                                        "SELECT", "SET",    "IF",     "ELSE",  "BEGIN",  "END",      "RETURN", "WHILE",
                                        "DECLARE", "EXEC", "EXECUTE", "INSERT", "UPDATE", "DELETE"};
    for (const char* x : words)
        if (tk_iequal(w, x)) return true;
    return false;
}

// Lowercases byte by byte in the C locale sense; callers use it to build case-insensitive keys,
// such as the entries of m_uses and the duplicate check on view column names.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One table, view or derived table of a FROM clause.
struct source {
    // When an alias is set, names() accepts only that alias as a qualifier, so the table's own
    // name no longer qualifies its columns.
    std::string alias;  // as written; empty when none
    std::string schema, name;
    // The alias when there is one, else the destination name of the relation; column() and
    // star_item() write every column as quote_name(out) followed by "." and the quoted column.
    std::string out;    // the MySQL qualifier of its columns
    std::vector<sql_rel_column> columns;
};

// One level of name lookup per SELECT being read; m_scopes stacks them so a subquery's columns can
// fall back on the tables of the queries around it.
struct scope {
    std::vector<source> sources;
    // Select-list outputs ORDER BY may name (single SELECT).
    const std::vector<sql_rel_column>* outputs = nullptr;
};

// The translated text of a query together with its result columns, whose kinds the UNION check and
// subquery() read.
struct query_out {
    std::string sql;
    std::vector<sql_rel_column> columns;
    bool limited = false;  // carries ORDER BY or LIMIT (a UNION branch needs parentheses)
};

// Reads tokens through the inherited expr_reader and overrides its subquery, subquery_list and
// column hooks. Expressions read by value() and condition() therefore come back here for nested
// queries and for resolving names against the FROM tables.
class query_translator : public expr_reader {
public:
    query_translator(std::vector<tsql_token> toks, const sql_object_catalog& catalog, const sql_target& t,
                     const sql_variables& vars)
        : expr_reader(std::move(toks), t, vars), m_catalog(catalog)
    {
    }

    // A positive limit is passed to the first SELECT, which is the whole result when no UNION
    // follows. Zero or less means no LIMIT.
    query_out query(long limit)
    {
        // A WITH at the start of a query can only open a common table expression. WITH used as a
        // table hint is handled in table_hints.
        if (is_word(peek(), "WITH")) throw refusal{"a common table expression (WITH ...)"};
        // after_union is false, so a lone SELECT may carry its own ORDER BY. Branches after a
        // UNION are read with ORDER BY disallowed, which leaves a trailing ORDER BY to the UNION
        // as a whole.
        query_out first = term(false, limit);
        if (!is_word(peek(), "UNION")) return first;
        if (is_word(peek(), "EXCEPT") || is_word(peek(), "INTERSECT")) throw refusal{"EXCEPT and INTERSECT"};
        query_out all = first;
        // A branch that carries ORDER BY or LIMIT is wrapped in parentheses so that MySQL keeps
        // these clauses on that branch.
        all.sql = first.limited ? "(" + first.sql + ")" : first.sql;
        while (accept_word("UNION")) {
            const bool every = accept_word("ALL");
            // Later branches get no limit of their own. Their column count must match the first
            // branch, and each column's kind is merged into the result by union_kind.
            query_out next = term(true, 0);
            if (next.columns.size() != all.columns.size())
                throw refusal{"the parts of the UNION have different numbers of columns"};
            for (std::size_t i = 0; i < all.columns.size(); ++i)
                all.columns[i].kind = union_kind(all.columns[i].kind, next.columns[i].kind);
            all.sql += std::string(every ? " UNION ALL " : " UNION ") + (next.limited ? "(" + next.sql + ")" : next.sql);
        }
        if (is_word(peek(), "EXCEPT") || is_word(peek(), "INTERSECT")) throw refusal{"EXCEPT and INTERSECT"};
        // This ORDER BY follows the last branch and sorts the whole UNION. union_order resolves it
        // only by ordinal or by output name.
        if (accept_word("ORDER")) {
            expect_word("BY");
            all.sql += " ORDER BY " + union_order(all.columns);
            all.limited = true;
        }
        // The limit applies to the whole UNION, after any ORDER BY.
        if (limit > 0) {
            all.sql += " LIMIT " + std::to_string(limit);
            all.limited = true;
        }
        return all;
    }

    const std::set<std::string>& uses() const { return m_uses; }

protected:
    // Called by the expression reader for a parenthesised query used as a value. The value takes
    // the kind of its single column, so "(SELECT MAX(id) FROM t)" yields the kind of MAX(id).
    node subquery() override
    {
        query_out q = query(0);
        if (q.columns.size() != 1) throw refusal{"a subquery of more than one column used as a value"};
        node n;
        n.sql = "(" + q.sql + ")";
        n.k = q.columns[0].kind;
        return n;
    }

    // Used for IN (SELECT ...), where only the text is needed and no column count is checked.
    std::string subquery_list() override { return query(0).sql; }

    // parts holds the dotted name as written, for example {"o", "id"} for o.id. The last part is
    // the column and the rest is the qualifier matched by names().
    node column(const std::vector<std::string>& parts) override
    {
        const std::string& col = parts.back();
        const std::vector<std::string> prefix(parts.begin(), parts.end() - 1);
        // Scopes are searched innermost first, and the first scope holding a match wins. An outer
        // table's column is therefore used only when no table of the current SELECT has that
        // column.
        for (auto s = m_scopes.rbegin(); s != m_scopes.rend(); ++s) {
            // Inside an ORDER BY, an unqualified name first matches a select-list output. ORDER BY
            // total then finds the alias total before any table column of that name.
            if (prefix.empty() && (*s)->outputs && m_in_order)
                for (const sql_rel_column& o : *(*s)->outputs)
                    if (tk_iequal(o.name, col)) return node{quote_name(o.dest), o.kind};
            const source* found = nullptr;
            const sql_rel_column* found_col = nullptr;
            for (const source& src : (*s)->sources) {
                if (!prefix.empty() && !names(src, prefix)) continue;
                for (const sql_rel_column& c : src.columns) {
                    if (!tk_iequal(c.name, col)) continue;
                    // Two sources of the same scope with the column are refused. Only the first
                    // match within one source counts, because of the break.
                    if (found) throw refusal{"the column name '" + col + "' is ambiguous"};
                    found = &src;
                    found_col = &c;
                    break;
                }
            }
            if (found) return node{quote_name(found->out) + "." + quote_name(found_col->dest), found_col->kind};
        }
        // Rebuilds the dotted name for the message, for example "x.y" from {"x", "y"}.
        std::string whole;
        for (const std::string& p : parts) whole += (whole.empty() ? "" : ".") + p;
        throw refusal{"'" + whole + "' is no column of the tables it reads"};
    }

private:
    // Merges the kinds of one column across two UNION branches. A NULL literal takes the other
    // side's kind, and two numeric kinds become the wider one, as decided by numeric() and
    // wider().
    static K union_kind(K a, K b)
    {
        if (a == b || b == K::null_value) return a;
        if (a == K::null_value) return b;
        if (numeric(a) && numeric(b)) return wider(a, b);
        throw refusal{"the parts of the UNION give values of different kinds in one column"};
    }

    // Whether the name parts before a column's name denote the source.
    bool names(const source& s, const std::vector<std::string>& prefix) const
    {
        // With an alias, only the one-part qualifier equal to it matches, so dbo.t.c does not
        // reach a table written "dbo.t AS a".
        if (!s.alias.empty()) return prefix.size() == 1 && tk_iequal(prefix[0], s.alias);
        // prefix is never empty here, because column() and star_item() call this only for a
        // non-empty prefix. Checking from the right, "db.dbo.t" matches when t is the name, dbo
        // the schema and db the catalog's database; four or more parts fail.
        const std::size_t n = prefix.size();
        if (!tk_iequal(prefix[n - 1], s.name)) return false;
        if (n >= 2 && !tk_iequal(prefix[n - 2], s.schema)) return false;
        if (n >= 3 && !tk_iequal(prefix[n - 3], m_catalog.database())) return false;
        return n <= 3;
    }

    // Each item must be an ordinal or a bare output name. "ORDER BY 2" on a two-column UNION gives
    // the second output's destination name, while "ORDER BY 3" is refused.
    std::string union_order(const std::vector<sql_rel_column>& outputs)
    {
        std::string out;
        do {
            std::string item;
            const token t = take();
            if (t.kind == tsql_tok::number && t.text.find_first_not_of("0123456789") == std::string::npos) {
                const std::size_t i = std::stoul(t.text);
                if (i < 1 || i > outputs.size()) throw refusal{"ORDER BY " + t.text + " names no column"};
                item = quote_name(outputs[i - 1].dest);
            } else if ((t.kind == tsql_tok::word || t.kind == tsql_tok::name) && !is_op(".")) {
                for (const sql_rel_column& o : outputs)
                    if (tk_iequal(o.name, t.text)) item = quote_name(o.dest);
            }
            if (item.empty()) throw refusal{"an ORDER BY of a UNION that names no column of its result"};
            out += (out.empty() ? "" : ", ") + item + direction();
        } while (accept_op(","));
        return out;
    }

    // An ASC, whether written or not, is omitted, since ascending is MySQL's default as well.
    std::string direction()
    {
        if (accept_word("DESC")) return " DESC";
        accept_word("ASC");
        return "";
    }

    // A SELECT, or a query in parentheses, as one part of a UNION.
    query_out term(bool after_union, long limit)
    {
        // A parenthesised branch is read as a full query, UNION and ORDER BY included, then marked
        // limited so that query() keeps the parentheses around it.
        if (is_op("(")) {
            ++m_pos;
            query_out q = query(0);
            expect_op(")");
            q.limited = true;
            q.sql = "(" + q.sql + ")";
            return q;
        }
        return select_core(!after_union, limit);
    }

    // Moves past the select list (to the FROM or whatever follows it).
    void skip_select_list()
    {
        // depth counts parentheses opened inside the list, so that FROM or a comma inside a
        // subquery or function call does not end the scan.
        int depth = 0;
        for (;; ++m_pos) {
            const token& t = peek();
            if (t.kind == tsql_tok::end) return;
            if (t.kind == tsql_tok::op && t.text == "(") ++depth;
            if (t.kind == tsql_tok::op && t.text == ")") {
                // An unmatched ")" is the end of the subquery this SELECT belongs to.
                if (depth == 0) return;
                --depth;
            }
            if (depth == 0 && t.kind == tsql_tok::op && t.text == ";") return;
            if (depth == 0 && t.kind == tsql_tok::word &&
                (is_word(t, "FROM") || is_word(t, "WHERE") || is_word(t, "GROUP") || is_word(t, "HAVING") ||
                 is_word(t, "ORDER") || is_word(t, "UNION") || is_word(t, "EXCEPT") || is_word(t, "INTERSECT") ||
                 is_word(t, "INTO") || is_word(t, "FOR") || is_word(t, "OPTION") || is_word(t, "WITH")))
                return;
        }
    }

    // Reads the count of TOP n or TOP (n). TOP 100 PERCENT returns 0, meaning no limit, and any
    // other percentage is refused.
    long top()
    {
        const bool paren = accept_op("(");
        const token t = take();
        if (t.kind != tsql_tok::number || t.text.find_first_not_of("0123456789") != std::string::npos)
            throw refusal{"TOP with a count that is no constant whole number"};
        if (paren) expect_op(")");
        long n = std::stol(t.text);
        // This check comes after the closing parenthesis, so TOP (50) PERCENT reaches here as
        // well.
        if (accept_word("PERCENT")) {
            if (n != 100) throw refusal{"TOP n PERCENT"};
            n = 0;
        }
        if (is_word(peek(), "WITH") && is_word(peek(1), "TIES")) throw refusal{"TOP ... WITH TIES"};
        return n;
    }

    // The select list is read after the FROM, WHERE, GROUP BY and HAVING clauses. It is skipped
    // first so its column names can be resolved against the tables that FROM brings in, and then
    // read in a second pass.
    query_out select_core(bool allow_order, long limit)
    {
        if (is_word(peek(), "WITH")) throw refusal{"a common table expression (WITH ...)"};
        expect_word("SELECT");
        std::string head = "SELECT ";
        if (accept_word("DISTINCT")) head += "DISTINCT ";
        else accept_word("ALL");
        if (accept_word("TOP")) {
            const long n = top();
            // An outer limit and a TOP keep the smaller value. A limit of 10 with TOP 3 gives
            // LIMIT 3, and with no outer limit TOP 3 alone gives LIMIT 3.
            if (n > 0) limit = limit > 0 ? std::min(limit, n) : n;
        }
        // list_start and list_end delimit the select list, so the second pass can start there and
        // check that it consumed exactly those tokens.
        const std::size_t list_start = m_pos;
        skip_select_list();
        const std::size_t list_end = m_pos;
        if (is_word(peek(), "INTO")) throw refusal{"SELECT ... INTO"};

        // The scope lives on this frame, and m_scopes holds its address only while this SELECT is
        // being read.
        scope sc;
        m_scopes.push_back(&sc);
        // Pops the scope however the function leaves, a thrown refusal included, so outer queries
        // never see a dangling scope.
        struct pop_guard {
            std::vector<scope*>& s;
            ~pop_guard() { s.pop_back(); }
        } guard{m_scopes};

        std::string tail;
        // Comma-separated FROM items are each resolved into the same scope, so their columns are
        // all visible to WHERE and to the select list.
        if (accept_word("FROM")) {
            std::string from;
            do from += (from.empty() ? "" : ", ") + from_item(sc);
            while (accept_op(","));
            tail += " FROM " + from;
        }
        if (accept_word("WHERE")) {
            const node w = condition();
            tail += " WHERE " + w.sql;
        }
        if (accept_word("GROUP")) {
            expect_word("BY");
            if (accept_word("ALL")) throw refusal{"GROUP BY ALL"};
            std::string list;
            do {
                const node g = value();
                list += (list.empty() ? "" : ", ") + g.sql;
            } while (accept_op(","));
            // A WITH right after GROUP BY can only be ROLLUP or CUBE here.
            if (is_word(peek(), "WITH")) throw refusal{"GROUP BY ... WITH ROLLUP/CUBE"};
            tail += " GROUP BY " + list;
        }
        if (accept_word("HAVING")) tail += " HAVING " + condition().sql;
        // The position after HAVING is saved so that reading can resume there once the select list
        // has been read in the second pass.
        const std::size_t after = m_pos;

        m_pos = list_start;
        query_out q;
        const std::string list = select_list(sc, q.columns);
        // The select list must end exactly where skip_select_list stopped; a leftover token means
        // something the list reader did not understand.
        if (m_pos != list_end) throw refusal{"'" + peek().text + "' is not understood in the select list"};
        m_pos = after;
        q.sql = head + list + tail;

        // sc.outputs is set only from here on, so a select-list output name can be used in ORDER
        // BY but not in WHERE or GROUP BY.
        if (allow_order && accept_word("ORDER")) {
            expect_word("BY");
            sc.outputs = &q.columns;
            m_in_order = true;
            std::string order;
            do {
                const token& t = peek();
                // A bare number is an ordinal only when the item ends right after it: the end of
                // input, a comma, ASC or DESC. "ORDER BY 1 + x" is therefore read as an
                // expression.
                if (t.kind == tsql_tok::number && t.text.find_first_not_of("0123456789") == std::string::npos &&
                    (peek(1).kind == tsql_tok::end || (peek(1).kind == tsql_tok::op && peek(1).text == ",") ||
                     is_word(peek(1), "ASC") || is_word(peek(1), "DESC"))) {
                    const std::size_t i = std::stoul(take().text);
                    if (i < 1 || i > q.columns.size()) throw refusal{"ORDER BY " + t.text + " names no column"};
                    order += (order.empty() ? "" : ", ") + quote_name(q.columns[i - 1].dest) + direction();
                    continue;
                }
                // Any other ORDER BY item is an expression. In it, column() looks up unqualified
                // names among the outputs first, because m_in_order is set.
                const node o = value();
                order += (order.empty() ? "" : ", ") + o.sql + direction();
            } while (accept_op(","));
            m_in_order = false;
            if (is_word(peek(), "OFFSET")) throw refusal{"ORDER BY ... OFFSET"};
            q.sql += " ORDER BY " + order;
            q.limited = true;
        }
        if (limit > 0) {
            q.sql += " LIMIT " + std::to_string(limit);
            q.limited = true;
        }
        if (is_word(peek(), "FOR")) throw refusal{"FOR XML / FOR JSON / FOR BROWSE"};
        if (is_word(peek(), "OPTION")) throw refusal{"a query hint (OPTION)"};
        return q;
    }

    // Fills outputs with one entry per result column. Both the name and dest fields hold the
    // output name, which derived tables and views then expose as their columns.
    std::string select_list(const scope& sc, std::vector<sql_rel_column>& outputs)
    {
        std::string out;
        do {
            std::string item;
            // name = expression
            if ((peek().kind == tsql_tok::word || peek().kind == tsql_tok::name || peek().kind == tsql_tok::string) &&
                peek(1).kind == tsql_tok::op && peek(1).text == "=" && !clause_word(peek().text)) {
                const std::string name = take().text;
                // Skips the "=" of the T-SQL form "name = expression", which is written as
                // "expression AS name".
                ++m_pos;
                const node v = value();
                outputs.push_back({name, name, v.k});
                item = v.sql + " AS " + quote_name(name);
            } else if (peek().kind == tsql_tok::variable && peek(1).kind == tsql_tok::op && peek(1).text == "=") {
                throw refusal{"a SELECT that assigns variables inside a query"};
            } else if (star_item(sc, item, outputs)) {
                // `*` or `t.*` spelt out
            } else {
                // start marks the first token of the expression, so plain_column_name can look
                // back over it when no alias is written.
                const std::size_t start = m_pos;
                const node v = value();
                std::string name;
                if (accept_word("AS")) {
                    const token a = take();
                    if (a.kind != tsql_tok::word && a.kind != tsql_tok::name && a.kind != tsql_tok::string)
                        throw refusal{"AS without a column name"};
                    name = a.text;
                } else if ((peek().kind == tsql_tok::word && !clause_word(peek().text)) ||
                           peek().kind == tsql_tok::name || peek().kind == tsql_tok::string) {
                    // A bare alias, as in "SELECT a b". A following word counts as an alias only
                    // if it is not a clause word such as FROM.
                    name = take().text;
                } else {
                    name = plain_column_name(start);
                }
                outputs.push_back({name, name, v.k});
                // An expression that is not a plain column and has no alias gets an empty name.
                // Derived tables and views refuse such a column.
                item = name.empty() ? v.sql : v.sql + " AS " + quote_name(name);
            }
            out += (out.empty() ? "" : ", ") + item;
        } while (accept_op(","));
        return out;
    }

    // The name a column reference gives its result column (`a.b.c` -> c);
    // empty for any other expression.
    std::string plain_column_name(std::size_t start) const
    {
        // The tokens from start must alternate name, dot, name. For "a.b.c" that is five tokens
        // with names at even offsets and dots at odd ones; anything else gives an empty result.
        for (std::size_t i = start; i < m_pos; ++i) {
            const token& t = m_toks[i];
            const bool name_part = ((i - start) % 2 == 0) && (t.kind == tsql_tok::word || t.kind == tsql_tok::name);
            const bool dot = ((i - start) % 2 == 1) && t.kind == tsql_tok::op && t.text == ".";
            if (!name_part && !dot) return {};
        }
        // An odd token count means the sequence ends on a name, which is returned. For a.b.c that
        // name is c.
        return (m_pos - start) % 2 == 1 ? m_toks[m_pos - 1].text : std::string();
    }

    // Reads "*" or a qualified "x.*" without advancing unless it matches, and returns false so the
    // caller can read an expression instead.
    bool star_item(const scope& sc, std::string& item, std::vector<sql_rel_column>& outputs)
    {
        std::vector<std::string> prefix;
        std::size_t i = m_pos;
        // Collects each name followed by a dot. For "t.*" the prefix is {"t"} and i stops on the
        // "*".
        while ((m_toks[i].kind == tsql_tok::word || m_toks[i].kind == tsql_tok::name) && m_toks[i + 1].kind == tsql_tok::op &&
               m_toks[i + 1].text == ".") {
            prefix.push_back(m_toks[i].text);
            i += 2;
        }
        if (!(m_toks[i].kind == tsql_tok::op && m_toks[i].text == "*")) return false;
        if (prefix.empty() && i != m_pos) return false;
        bool any = false;
        // An unqualified "*" expands every source in FROM order, and "t.*" expands only the
        // sources that names() matches. Each column is written qualified, as in `o`.`id`.
        for (const source& s : sc.sources) {
            if (!prefix.empty() && !names(s, prefix)) continue;
            any = true;
            for (const sql_rel_column& c : s.columns) {
                item += (item.empty() ? "" : ", ") + quote_name(s.out) + "." + quote_name(c.dest);
                outputs.push_back({c.name, c.name, c.kind});
            }
        }
        // Refused when no source matched: a bare * with no FROM, or a qualifier that names no
        // table of this SELECT.
        if (!any) throw refusal{prefix.empty() ? "'*' with no table" : "'" + prefix.back() + ".*' names no table"};
        m_pos = i + 1;
        return true;
    }

    // One FROM item with its joins.
    std::string from_item(scope& sc)
    {
        // Joins are folded left to right into one string: "a JOIN b ON ... LEFT JOIN c ON ..."
        // becomes a single item of the FROM list.
        std::string l = table_primary(sc);
        for (;;) {
            std::string join;
            if (accept_word("JOIN")) join = "INNER JOIN";
            else if (accept_word("INNER")) join = "INNER JOIN";
            else if (accept_word("LEFT")) join = "LEFT JOIN";
            else if (accept_word("RIGHT")) join = "RIGHT JOIN";
            else if (is_word(peek(), "CROSS") && is_word(peek(1), "JOIN")) {
                ++m_pos;
                join = "CROSS JOIN";
            } else if (is_word(peek(), "FULL")) throw refusal{"FULL OUTER JOIN, which MySQL has not"};
            else if (is_word(peek(1), "APPLY")) throw refusal{"CROSS APPLY / OUTER APPLY"};
            else return l;
            // A plain JOIN has already been consumed. After INNER, LEFT, RIGHT or CROSS, an
            // optional OUTER and a join hint (LOOP, HASH, MERGE) are skipped before the JOIN
            // keyword, which is required.
            if (join != "INNER JOIN" || !tk_iequal(m_toks[m_pos - 1].text, "JOIN")) {
                accept_word("OUTER");
                if (is_word(peek(), "LOOP") || is_word(peek(), "HASH") || is_word(peek(), "MERGE")) ++m_pos;
                expect_word("JOIN");
            }
            const std::string r = table_primary(sc);
            // A CROSS JOIN takes no ON, and the loop goes on to look for another join.
            if (join == "CROSS JOIN") {
                l += " CROSS JOIN " + r;
                continue;
            }
            expect_word("ON");
            l += " " + join + " " + r + " ON " + condition().sql;
        }
    }

    // Reads an optional alias, with or without AS, and returns an empty string when the next word
    // is a clause word or there is no alias.
    std::string alias()
    {
        if (accept_word("AS")) {
            const token a = take();
            if (a.kind != tsql_tok::word && a.kind != tsql_tok::name) throw refusal{"AS without a name"};
            return a.text;
        }
        // A quoted name is taken even if its text is a clause word, since only bare words are
        // checked against clause_word.
        if ((peek().kind == tsql_tok::word && !clause_word(peek().text)) || peek().kind == tsql_tok::name)
            return take().text;
        return {};
    }

    // Table hints change locking, never the rows: they are left out.
    void table_hints()
    {
        // WITH followed by "(" opens table hints here. The WITH of a common table expression is
        // refused elsewhere, before any FROM.
        const bool with = is_word(peek(), "WITH") && peek(1).kind == tsql_tok::op && peek(1).text == "(";
        // The older form without WITH is recognised only for the hint words listed, so "t (x)" is
        // not taken for a hint.
        const bool bare = is_op("(") && peek(1).kind == tsql_tok::word &&
                          (is_word(peek(1), "NOLOCK") || is_word(peek(1), "READUNCOMMITTED") ||
                           is_word(peek(1), "HOLDLOCK") || is_word(peek(1), "UPDLOCK") || is_word(peek(1), "ROWLOCK"));
        if (!with && !bare) return;
        if (with) ++m_pos;
        expect_op("(");
        while (!is_op(")")) {
            if (peek().kind == tsql_tok::end) throw refusal{"it ends too early"};
            // Consumes words, commas, "=", "(" and numbers until ")", so "WITH (INDEX(ix),
            // NOLOCK)" is dropped. Any other token is refused with its text.
            if (is_word(peek(), "INDEX") || is_word(peek(), "FORCESEEK") || peek().kind == tsql_tok::word ||
                is_op(",") || is_op("=") || is_op("(") || peek().kind == tsql_tok::number)
                ++m_pos;
            else
                throw refusal{"the table hint '" + peek().text + "'"};
        }
        ++m_pos;
    }

    std::string table_primary(scope& sc)
    {
        if (is_op("(")) {
            // Skips nested opening parentheses, so "((SELECT ...))" is still recognised as a
            // derived table.
            std::size_t first = 1;  // the first token past the opening parentheses
            while (peek(first).kind == tsql_tok::op && peek(first).text == "(") ++first;
            if (is_word(peek(first), "SELECT")) {
                ++m_pos;
                // A derived table sees no table of the FROM clause around it.
                std::vector<scope*> outer;
                // The scope stack is emptied while the derived table is read, and restored both on
                // success and, through the catch, before a refusal is passed on.
                outer.swap(m_scopes);
                query_out q;
                try {
                    q = query(0);
                } catch (...) {
                    m_scopes.swap(outer);
                    throw;
                }
                m_scopes.swap(outer);
                expect_op(")");
                source s;
                // MySQL requires every derived table to have an alias. The alias also serves as
                // its name and its column qualifier.
                s.alias = alias();
                if (s.alias.empty()) throw refusal{"a derived table without a name"};
                s.name = s.alias;
                s.out = s.alias;
                // Output columns become the derived table's columns, so an outer "d.total"
                // resolves to the select-list name total.
                for (const sql_rel_column& c : q.columns) {
                    if (c.name.empty()) throw refusal{"a derived table with a column without a name"};
                    s.columns.push_back({c.name, c.dest, c.kind});
                }
                sc.sources.push_back(s);
                return "(" + q.sql + ") AS " + quote_name(s.alias);
            }
            // A parenthesised join such as "(a JOIN b ON ...)" adds its tables to the same scope
            // as the FROM clause around it.
            ++m_pos;
            std::string inner = from_item(sc);
            expect_op(")");
            return "(" + inner + ")";
        }
        // Reads a dotted name of any length; the checks below then sort out the server, database
        // and schema parts.
        std::vector<std::string> parts;
        for (;;) {
            const token t = take();
            if (t.kind != tsql_tok::word && t.kind != tsql_tok::name)
                throw refusal{"'" + t.text + "' where a table was expected"};
            parts.push_back(t.text);
            if (!accept_op(".")) break;
        }
        // A "(" right after the name, other than one opening NOLOCK, is taken as the argument list
        // of a table-valued function.
        if (is_op("(") && !is_word(peek(1), "NOLOCK")) throw refusal{"the table-valued function '" + parts.back() + "'"};
        if (parts.size() > 3) throw refusal{"'" + parts[0] + "' names another server"};
        // With three parts, the first names the database and must be the catalog's database. With
        // two parts, the first is the schema; with one, both stay empty and find() picks the
        // schema.
        const std::string db = parts.size() == 3 ? parts[0] : std::string();
        const std::string schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
        if (!db.empty() && !tk_iequal(db, m_catalog.database()))
            throw refusal{"'" + db + "' is another database"};
        const sql_relation* rel = m_catalog.find(db, schema, parts.back());
        if (!rel) throw refusal{"'" + parts.back() + "' is no converted table or view"};
        // Records each relation read, in lowercase "schema.name" form, so callers can tell which
        // tables and views the query depends on.
        m_uses.insert(lower(rel->schema + "." + rel->name));
        source s;
        table_hints();
        s.alias = alias();
        table_hints();
        s.schema = rel->schema;
        s.name = rel->name;
        // Columns are qualified by the alias when one is written, else by the destination table
        // name, matching the text returned below.
        s.out = s.alias.empty() ? rel->dest : s.alias;
        s.columns = rel->columns;
        sc.sources.push_back(s);
        return quote_name(rel->dest) + (s.alias.empty() ? "" : " AS " + quote_name(s.alias));
    }

    // The catalog is held by reference, so it must outlive the translator. sql_translate_views
    // relies on this by adding views to it between translations.
    const sql_object_catalog& m_catalog;
    // Pointers to the scope of each SELECT being read, outermost first; column() walks them in
    // reverse.
    std::vector<scope*> m_scopes;
    std::set<std::string> m_uses;
    // Set only while ORDER BY items of a single SELECT are read; it lets column() match output
    // names.
    bool m_in_order = false;
};

// The tokenizer's error text becomes the reason, and an empty vector is what each caller treats as
// failure.
std::vector<tsql_token> tokens_or_refusal(std::string_view text, std::string& reason)
{
    try {
        return tsql_tokenize(text);
    } catch (const std::invalid_argument& e) {
        reason = e.what();
        return {};
    }
}

}  // namespace

// The match is exact and case-sensitive: "int" gives integer, while "INT" or any type not listed
// gives other.
sql_value_kind sql_kind_of_type(std::string_view s)
{
    if (s == "bit" || s == "tinyint" || s == "smallint" || s == "int" || s == "bigint") return K::integer;
    if (s == "money" || s == "smallmoney") return K::money;
    if (s == "decimal" || s == "numeric") return K::exact;
    if (s == "float" || s == "real") return K::floating;
    if (s == "char" || s == "varchar" || s == "nchar" || s == "nvarchar" || s == "sysname" || s == "text" ||
        s == "ntext")
        return K::text;
    if (s == "date" || s == "datetime" || s == "datetime2" || s == "smalldatetime") return K::date;
    return K::other;
}

// Builds a catalog entry for a converted table, pairing each source column name with the
// destination name that columns maps it to.
sql_relation sql_relation_of(const std::string& schema, const std::string& name, const std::string& dest,
                             const udb_schema& fields, const t_names_map& columns)
{
    sql_relation r;
    r.schema = schema;
    r.name = name;
    r.dest = dest;
    for (const t_ftd* f : fields) {
        K k = sql_kind_of_type(f->src_type);
        // When no source type name is known, the kind comes from the field's variant type instead,
        // so VT_I4 gives integer and VT_BSTR gives text.
        if (f->src_type.empty()) {
            switch (f->vartype) {
            case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
            case VT_BOOL: k = K::integer; break;
            case VT_DECIMAL: k = K::exact; break;
            case VT_CY: k = K::money; break;
            case VT_R4: case VT_R8: k = K::floating; break;
            case VT_BSTR: k = K::text; break;
            case VT_DATE: k = K::date; break;
            default: k = K::other; break;
            }
        }
        r.columns.push_back({f->name, columns.get_mapped_name(f->name, false), k});
    }
    return r;
}

void sql_object_catalog::add(sql_relation r) { m_relations.push_back(std::move(r)); }

// A database other than the catalog's finds nothing. A schema that is given must match. Without a
// schema, dbo or an empty schema is preferred, else the first relation of that name is returned.
const sql_relation* sql_object_catalog::find(const std::string& database, const std::string& schema,
                                             const std::string& name) const
{
    if (!database.empty() && !tk_iequal(database, m_database)) return nullptr;
    const sql_relation* any = nullptr;
    for (const sql_relation& r : m_relations) {
        if (!tk_iequal(r.name, name)) continue;
        if (!schema.empty()) {
            if (tk_iequal(r.schema, schema)) return &r;
            continue;
        }
        if (tk_iequal(r.schema, "dbo") || r.schema.empty()) return &r;
        if (!any) any = &r;
    }
    return any;
}

// Translates one whole query. An optional trailing semicolon is allowed, but any other token left
// over is refused.
sql_query_result sql_translate_query(std::string_view tsql, const sql_object_catalog& catalog, const sql_target& t,
                                     const sql_variables& vars, long limit)
{
    tk_trace(1, "sql_translate_query(%s)", std::string(tsql).c_str());
    sql_query_result r;
    std::vector<tsql_token> toks = tokens_or_refusal(tsql, r.reason);
    if (toks.empty()) return r;
    try {
        query_translator q(std::move(toks), catalog, t, vars);
        query_out out = q.query(limit);
        q.accept_op(";");
        q.expect_end();
        r.text = out.sql;
        r.columns = out.columns;
        r.uses.assign(q.uses().begin(), q.uses().end());
        r.translated = true;
    } catch (const refusal& e) {
        r.reason = e.why;
    } catch (const std::logic_error&) {
        r.reason = "a number it cannot read";
    }
    return r;
}

// Translates a lone expression rather than a query and reports its value kind along with the text.
sql_scalar_result sql_translate_scalar(std::string_view tsql, const sql_object_catalog& catalog,
                                       const sql_target& t, const sql_variables& vars)
{
    tk_trace(1, "sql_translate_scalar(%s)", std::string(tsql).c_str());
    sql_scalar_result r;
    std::vector<tsql_token> toks = tokens_or_refusal(tsql, r.reason);
    if (toks.empty()) return r;
    try {
        query_translator q(std::move(toks), catalog, t, vars);
        const node n = q.any_expression();
        q.expect_end();
        r.text = n.sql;
        r.kind = n.k;
        r.translated = true;
    } catch (const refusal& e) {
        r.reason = e.why;
    } catch (const std::logic_error&) {
        r.reason = "a number it cannot read";
    }
    return r;
}

// Accepts CREATE VIEW, CREATE OR ALTER VIEW or ALTER VIEW; the output is always a plain CREATE
// VIEW named dest.
sql_query_result sql_translate_view(std::string_view definition, const std::string& dest,
                                    const sql_object_catalog& catalog, const sql_target& t)
{
    tk_trace(1, "sql_translate_view(%s)", dest.c_str());
    sql_query_result r;
    std::vector<tsql_token> toks = tokens_or_refusal(definition, r.reason);
    if (toks.empty()) return r;
    try {
        query_translator q(std::move(toks), catalog, t, {});
        if (q.accept_word("CREATE")) {
            if (q.accept_word("OR")) q.expect_word("ALTER");
        } else {
            q.expect_word("ALTER");
        }
        q.expect_word("VIEW");
        // The source name of the view is read and dropped, since dest names it on the destination.
        q.name_parts();
        std::vector<std::string> names;
        if (q.accept_op("(")) {
            do names.push_back(q.name_token());
            while (q.accept_op(","));
            q.expect_op(")");
        }
        // SCHEMABINDING and VIEW_METADATA are skipped, and ENCRYPTION or any other option is
        // refused.
        if (q.accept_word("WITH")) {
            do {
                if (q.accept_word("ENCRYPTION")) throw refusal{"the view is encrypted"};
                if (!q.accept_word("SCHEMABINDING") && !q.accept_word("VIEW_METADATA"))
                    throw refusal{"the view option '" + q.peek().text + "'"};
            } while (q.accept_op(","));
        }
        q.expect_word("AS");
        query_out out = q.query(0);
        bool check = false;
        if (q.accept_word("WITH")) {
            q.expect_word("CHECK");
            q.expect_word("OPTION");
            check = true;
        }
        q.accept_op(";");
        q.expect_end();
        if (!names.empty()) {
            if (names.size() != out.columns.size())
                throw refusal{"its column list names " + std::to_string(names.size()) + " columns for " +
                              std::to_string(out.columns.size())};
            // A column list renames the outputs in order, so "VIEW v (a, b) AS SELECT x, y"
            // exposes a and b.
            for (std::size_t i = 0; i < names.size(); ++i) out.columns[i].name = out.columns[i].dest = names[i];
        }
        // Keys are lowercased, so "Total" and "total" count as the same column name.
        std::set<std::string> seen;
        for (const sql_rel_column& c : out.columns) {
            if (c.name.empty()) throw refusal{"a column of the view has no name"};
            if (!seen.insert(lower(c.name)).second) throw refusal{"two columns of the view are named '" + c.name + "'"};
        }
        std::string cols;
        if (!names.empty())
            for (const std::string& n : names) cols += (cols.empty() ? " (" : ", ") + quote_name(n);
        if (!cols.empty()) cols += ")";
        // The column list is written only when the source had one; otherwise MySQL takes the names
        // from the SELECT.
        r.text = "CREATE VIEW " + quote_name(dest) + cols + " AS " + out.sql + (check ? " WITH CHECK OPTION" : "");
        r.columns = out.columns;
        r.uses.assign(q.uses().begin(), q.uses().end());
        r.translated = true;
    } catch (const refusal& e) {
        r.reason = e.why;
        // The text is cleared so that a refusal never leaves a partial statement beside the
        // reason.
        r.text.clear();
    } catch (const std::logic_error&) {
        r.reason = "a number it cannot read";
        r.text.clear();
    }
    return r;
}

// Translates views in dependency order and adds each one it creates to the catalog, so later views
// can read it. The result lists the created views in creation order, followed by those left out.
std::vector<sql_view_outcome> sql_translate_views(const std::vector<sql_view_source>& views,
                                                  sql_object_catalog& catalog, const sql_target& t)
{
    tk_trace(1, "sql_translate_views(%zu)", views.size());
    // Which views each one names: any name in its text that is another
    // view's name (a column of the same name only orders it later).
    std::vector<std::vector<std::size_t>> reads(views.size());
    // The dependency scan is coarse: any word or quoted name equal to another view's name counts,
    // so a column named like a view also makes this view wait for that one.
    for (std::size_t i = 0; i < views.size(); ++i) {
        std::string ignored;
        for (const tsql_token& tok : tokens_or_refusal(views[i].definition, ignored)) {
            if (tok.kind != tsql_tok::word && tok.kind != tsql_tok::name) continue;
            for (std::size_t j = 0; j < views.size(); ++j)
                if (j != i && tk_iequal(tok.text, views[j].name) &&
                    std::find(reads[i].begin(), reads[i].end(), j) == reads[i].end())
                    reads[i].push_back(j);
        }
    }
    std::vector<sql_view_outcome> done, left_out;
    // Pass after pass, a view is tried once nothing it reads is still waiting. Example: if A reads
    // B and B reads nothing, the first pass creates B and the second pass creates A.
    std::vector<int> state(views.size(), 0);  // 0 waiting, 1 created, 2 left out
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (state[i] != 0) continue;
            bool ready = true;
            std::string blocked;
            // One waiting dependency makes the view wait. Among dependencies that are left out,
            // the last one found is named in the reason.
            for (std::size_t j : reads[i]) {
                if (state[j] == 0) ready = false;
                if (state[j] == 2) blocked = views[j].name;
            }
            if (!ready) continue;
            progress = true;
            sql_view_outcome o{&views[i], {}};
            // A view that reads a left-out view is left out without being translated.
            if (!blocked.empty()) {
                o.result.reason = "it reads the view '" + blocked + "', which is left out";
            } else {
                o.result = sql_translate_view(views[i].definition, views[i].dest, catalog, t);
            }
            // Each created view is added to the catalog before the next view is tried, so
            // table_primary can then resolve it by name.
            if (o.result.translated) {
                sql_relation rel{views[i].schema, views[i].name, views[i].dest, true, o.result.columns};
                catalog.add(std::move(rel));
                state[i] = 1;
                done.push_back(std::move(o));
            } else {
                state[i] = 2;
                left_out.push_back(std::move(o));
            }
        }
    }
    // Views that wait on each other: tried as they stand (a name in common
    // with a column is no dependency).
    for (std::size_t i = 0; i < views.size(); ++i) {
        // Views still waiting after the passes, whether they form a cycle or were held up only by
        // a name match, are each translated against the catalog as it now stands.
        if (state[i] != 0) continue;
        sql_view_outcome o{&views[i], sql_translate_view(views[i].definition, views[i].dest, catalog, t)};
        if (o.result.translated) {
            catalog.add(sql_relation{views[i].schema, views[i].name, views[i].dest, true, o.result.columns});
            done.push_back(std::move(o));
        } else {
            left_out.push_back(std::move(o));
        }
    }
    // Views that were left out are appended after all created ones, keeping the order in which
    // they were given up.
    for (sql_view_outcome& o : left_out) done.push_back(std::move(o));
    return done;
}
