// T-SQL script loader: expressions and conditions of scripts (over variables
// and the rows of tables), SELECT sources with joins, INSERT ... SELECT and
// UPDATE.
#include "tds_script.h"

#include <cstdio>

#include "tds_compute.h"
#include "tds_text.h"

namespace tds {

namespace {

token make_token(tok kind, std::string text, const token& at)
{
    token t = at;
    t.kind = kind;
    t.text = std::move(text);
    return t;
}

void push_scalar(std::vector<token>& out, const scalar& v, bool unicode, const token& at)
{
    switch (v.kind) {
    case scalar::null: out.push_back(make_token(tok::name, "NULL", at)); return;
    case scalar::text: out.push_back(make_token(unicode ? tok::nstring : tok::string, v.s, at)); return;
    default:
        if (v.kind == scalar::real ? v.f < 0 : v.d < 0) {
            out.push_back(make_token(tok::op, "(", at));
            out.push_back(make_token(tok::op, "-", at));
            out.push_back(make_token(tok::number, scalar_number_text(v, false), at));
            out.push_back(make_token(tok::op, ")", at));
            return;
        }
        out.push_back(make_token(tok::number, scalar_number_text(v, false), at));
    }
}

scalar number_scalar(int64_t n)
{
    scalar s;
    s.kind = scalar::number;
    s.d = n;
    return s;
}

// The value of one stored cell as a scalar.
scalar cell_scalar(const cell& c, const type_desc& type)
{
    table_def one;
    column_def col;
    col.name = "v";
    col.type = type;
    one.cols.push_back(col);
    std::vector<token> t{make_token(tok::qname, "v", token{}), token{}};
    type_desc out;
    auto e = compile_expression(t, 0, 1, one, out);
    return evaluate_scalar(*e, one, row{c});
}

bool ends_expression(const token& t)
{
    static constexpr const char* words[] = {"FROM", "WHERE", "ORDER", "GROUP", "HAVING", "UNION", "ELSE", "AND", "OR",
                                            "IS", "IN", "LIKE", "NOT", "BETWEEN", "THEN", "WHEN", "END", "WITH",
                                            "AS", "ON", "JOIN", "INNER", "LEFT", "RIGHT", "CROSS", "OUTER", "EXCEPT",
                                            "INTERSECT", "TO", "COLLATE", "EXISTS", "OUTPUT", "OUT", "READONLY"};
    if (t.kind == tok::end) return true;
    if (t.kind == tok::op)
        return t.text == ";" || t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" ||
               t.text == ">" || t.text == "<=" || t.text == ">=" || t.text == "!<" || t.text == "!>";
    if (t.kind != tok::name) return false;
    for (const char* w : words)
        if (is_word(t, w)) return true;
    return begins_statement(t);
}

} // namespace

size_t script_loader::expression_end(size_t from) const
{
    int depth = 0;
    size_t k = from;
    while (k < toks_.size()) {
        const token& t = toks_[k];
        if (t.kind == tok::end) break;
        if (t.kind == tok::op && t.text == "(") ++depth;
        if (t.kind == tok::op && t.text == ")") {
            if (depth == 0) break;
            --depth;
        }
        if (depth == 0) {
            if (t.kind == tok::op && t.text == ",") break;
            if (is_word(t, "NEXT") && k + 2 < toks_.size() && is_word(toks_[k + 1], "VALUE") && is_word(toks_[k + 2], "FOR")) {
                k += 4;
                while (k + 1 < toks_.size() && toks_[k].kind == tok::op && toks_[k].text == ".") k += 2;
                continue;
            }
            if (k > from && ends_expression(t)) break;
            if (k == from && t.kind == tok::name && (is_word(t, "FROM") || is_word(t, "WHERE"))) break;
        }
        ++k;
    }
    return k;
}

std::vector<token> script_loader::resolve_tokens(size_t begin, size_t end)
{
    std::vector<token> out;
    for (size_t k = begin; k < end; ++k) {
        const token& t = toks_[k];
        if (t.kind == tok::variable) {
            const std::string u = upper(t.text);
            if (u == "@@ROWCOUNT") push_scalar(out, number_scalar(rowcount_), false, t);
            else if (u == "@@TRANCOUNT") push_scalar(out, number_scalar(tran_count_), false, t);
            else if (u == "@@ERROR") push_scalar(out, number_scalar(0), false, t);
            else if (variable* v = find_variable(t.text))
                push_scalar(out, cell_scalar(v->value, v->type), is_unicode_kind(v->type.t), t);
            else
                fail_at(t, "Must declare the scalar variable \"" + t.text + "\".");
            continue;
        }
        // OBJECT_ID('name' [, 'type']), DB_NAME(), SCHEMA_ID('name')
        if ((((is_word(t, "OBJECT_ID") || is_word(t, "SCHEMA_ID")) && k + 2 < end &&
              (toks_[k + 2].kind == tok::string || toks_[k + 2].kind == tok::nstring)) ||
             is_word(t, "DB_NAME")) &&
            k + 1 < end && toks_[k + 1].text == "(") {
            size_t close = k + 2;
            std::vector<std::string> args;
            while (close < end && toks_[close].text != ")") {
                if (toks_[close].kind == tok::string || toks_[close].kind == tok::nstring) args.push_back(toks_[close].text);
                ++close;
            }
            scalar v;
            if (is_word(t, "DB_NAME")) {
                v.kind = scalar::text;
                v.s = db().name;
            } else if (!args.empty()) {
                std::vector<std::string> parts;
                try {
                    for (const token& p : tokenize(args[0]))
                        if (p.kind == tok::name || p.kind == tok::qname) parts.push_back(p.text);
                } catch (const lex_error&) {
                }
                if (is_word(t, "SCHEMA_ID")) {
                    const database_def& d = db();
                    if (!parts.empty() && d.same_name(parts.back(), "dbo")) v = number_scalar(1);
                    for (size_t s = 0; !parts.empty() && s < d.schemas.size(); ++s)
                        if (d.same_name(d.schemas[s], parts.back())) v = number_scalar(static_cast<int64_t>(s) + 5);
                } else if (!parts.empty()) {
                    const std::string owner = parts.size() >= 2 ? parts[parts.size() - 2] : "";
                    database_def* d = parts.size() == 3 ? cat_.find(parts[0]) : &db();
                    if (d)
                        if (const int id = d->object_id_of(parts.back(), owner)) v = number_scalar(id);
                }
            }
            push_scalar(out, v, true, t);
            k = close;
            continue;
        }
        // NEXT VALUE FOR [schema.]sequence
        if (is_word(t, "NEXT") && k + 3 < end && is_word(toks_[k + 1], "VALUE") && is_word(toks_[k + 2], "FOR")) {
            k += 3;
            std::string n = toks_[k].text, owner;
            while (k + 2 < end && toks_[k + 1].text == ".") {
                owner = n;
                n = toks_[k + 2].text;
                k += 2;
            }
            if (read_only_) fail_at(t, "NEXT VALUE FOR is not served by this server");
            sequence_def* q = nullptr;
            for (auto& s : db().sequences)
                if (db().same_name(s.name, n) && (owner.empty() || db().same_name(s.owner, owner))) q = &s;
            if (!q) fail_at(t, "Invalid object name '" + n + "'.");
            if (q->used) {
                int128 nv = q->current + q->increment;
                if (nv > q->maximum || nv < q->minimum) {
                    if (!q->cycle)
                        fail_at(t, "The sequence object '" + q->name + "' has reached its minimum or maximum value. "
                                   "Restart the sequence object to allow new values to be generated.");
                    nv = q->increment > 0 ? q->minimum : q->maximum;
                }
                q->current = nv;
            }
            q->used = true;
            scalar v;
            v.kind = scalar::number;
            v.d = q->current;
            push_scalar(out, v, false, t);
            continue;
        }
        // ( SELECT ... ): a scalar subquery
        if (t.kind == tok::op && t.text == "(" && k + 1 < end && is_word(toks_[k + 1], "SELECT")) {
            int depth = 0;
            size_t close = k;
            for (; close < end; ++close) {
                if (toks_[close].text == "(" && toks_[close].kind == tok::op) ++depth;
                if (toks_[close].text == ")" && toks_[close].kind == tok::op && --depth == 0) break;
            }
            // SELECT item FROM ...: the first row's value; COUNT(*), MAX(x), MIN(x), SUM(x)
            size_t item_begin = k + 2;
            if (is_word(toks_[item_begin], "TOP")) item_begin += toks_[item_begin + 1].text == "(" ? 4 : 2;
            size_t from = item_begin;
            int d2 = 0;
            while (from < close && !(d2 == 0 && is_word(toks_[from], "FROM"))) {
                if (toks_[from].text == "(") ++d2;
                if (toks_[from].text == ")") --d2;
                ++from;
            }
            std::string agg;
            size_t ib = item_begin, ie = from;
            if (ie > ib + 2 && toks_[ib + 1].text == "(" && toks_[ie - 1].text == ")" &&
                (is_word(toks_[ib], "COUNT") || is_word(toks_[ib], "MAX") || is_word(toks_[ib], "MIN") ||
                 is_word(toks_[ib], "SUM"))) {
                agg = upper(toks_[ib].text);
                ib += 2;
                ie -= 1;
            }
            scalar result;
            if (from < close) {
                source_rows src = select_source(from, close);
                int64_t count = 0;
                for (const row& r : src.rows) {
                    scalar v;
                    if (agg == "COUNT" && toks_[ib].text == "*") v = number_scalar(1);
                    else {
                        std::vector<token> rt = resolve_tokens(ib, ie);
                        for (auto& x : rt)
                            if ((x.kind == tok::name || x.kind == tok::qname) && src.table.find_column(x.text) < 0)
                                for (const auto& c : src.table.cols)
                                    if (c.name.size() > x.text.size() &&
                                        ci_equal(c.name.substr(c.name.size() - x.text.size() - 1), "." + x.text))
                                        x.text = c.name, x.kind = tok::qname;
                        type_desc ty;
                        try {
                            auto e = compile_expression(rt, 0, rt.size() - 1, src.table, ty);
                            v = evaluate_scalar(*e, src.table, r);
                        } catch (const compute_error& ce) {
                            fail_at(t, ce.what());
                        }
                    }
                    if (agg.empty()) {
                        result = v;
                        break;
                    }
                    if (v.kind == scalar::null) continue;
                    ++count;
                    if (agg == "COUNT") continue;
                    if (result.kind == scalar::null) result = v;
                    else if (agg == "SUM") {
                        if (v.scale == result.scale && v.kind == scalar::number && result.kind == scalar::number)
                            result.d += v.d;
                        else
                            result.kind = scalar::real, result.f = (result.kind == scalar::real ? result.f : 0) + v.f;
                    } else {
                        const auto c = compare_scalars(v, result);
                        if (c && ((agg == "MAX" && *c > 0) || (agg == "MIN" && *c < 0))) result = v;
                    }
                }
                if (agg == "COUNT") result = number_scalar(count);
            } else {
                std::vector<token> rt = resolve_tokens(ib, ie);
                table_def none;
                type_desc ty;
                try {
                    auto e = compile_expression(rt, 0, rt.size() - 1, none, ty);
                    result = evaluate_scalar(*e, none, row{});
                } catch (const compute_error& ce) {
                    fail_at(t, ce.what());
                }
            }
            push_scalar(out, result, true, t);
            k = close;
            continue;
        }
        // a.b (and a.b.c): one name, as the columns of a SELECT source are named
        if ((t.kind == tok::name || t.kind == tok::qname) && k + 2 < end && toks_[k + 1].kind == tok::op &&
            toks_[k + 1].text == "." && (toks_[k + 2].kind == tok::name || toks_[k + 2].kind == tok::qname) &&
            !(k + 3 < end && toks_[k + 3].kind == tok::op && toks_[k + 3].text == "(")) {
            std::string n = t.text;
            while (k + 2 < end && toks_[k + 1].kind == tok::op && toks_[k + 1].text == "." &&
                   (toks_[k + 2].kind == tok::name || toks_[k + 2].kind == tok::qname) &&
                   !(k + 3 < end && toks_[k + 3].kind == tok::op && toks_[k + 3].text == "(")) {
                n += "." + toks_[k + 2].text;
                k += 2;
            }
            out.push_back(make_token(tok::qname, n, t));
            continue;
        }
        out.push_back(t);
    }
    out.push_back(toks_.back());
    return out;
}

namespace {

// Bare column names of a SELECT source: "x" names "alias.x" when only one
// source has it; "t.x" names the last two parts.
void qualify(std::vector<token>& toks, const table_def& t)
{
    for (size_t k = 0; k < toks.size(); ++k) {
        token& x = toks[k];
        if (x.kind != tok::name && x.kind != tok::qname) continue;
        if (x.kind == tok::name && k + 1 < toks.size() && toks[k + 1].text == "(") continue;
        if (x.kind == tok::name && is_reserved(x.text)) continue;
        if (t.find_column(x.text) >= 0) continue;
        std::string tail = x.text;
        // dbo.T.col: the last two parts
        const size_t dots = static_cast<size_t>(std::count(tail.begin(), tail.end(), '.'));
        if (dots >= 2) tail = tail.substr(tail.rfind('.', tail.rfind('.') - 1) + 1);
        if (t.find_column(tail) >= 0) {
            x.text = tail;
            x.kind = tok::qname;
            continue;
        }
        const std::string last = tail.substr(tail.rfind('.') == std::string::npos ? 0 : tail.rfind('.') + 1);
        int found = -1;
        for (size_t c = 0; c < t.cols.size(); ++c) {
            const std::string& cn = t.cols[c].name;
            if (cn.size() > last.size() && cn[cn.size() - last.size() - 1] == '.' &&
                ci_equal(cn.substr(cn.size() - last.size()), last)) {
                found = found < 0 ? static_cast<int>(c) : -2;
            }
        }
        if (found >= 0) {
            x.text = t.cols[static_cast<size_t>(found)].name;
            x.kind = tok::qname;
        }
    }
}

} // namespace

cell script_loader::expression_value(size_t begin, size_t end, const type_desc* want, type_desc& type,
                                     const table_def* t, const row* r)
{
    if (begin >= end) fail_at(toks_[begin], "Incorrect syntax near '" + toks_[begin].text + "'.");
    std::vector<token> rt = resolve_tokens(begin, end);
    static const table_def none;
    const table_def& ctx = t ? *t : none;
    static const row empty;
    if (t) qualify(rt, ctx);
    try {
        auto e = compile_expression(rt, 0, rt.size() - 1, ctx, type);
        return evaluate_expression(*e, ctx, r ? *r : empty, want ? *want : type);
    } catch (const compute_error& ce) {
        fail_at(toks_[begin], ce.what());
    }
}

namespace {

// Positions of a word or operator at depth 0 in [b, e).
std::vector<size_t> split_at(const std::vector<token>& toks, size_t b, size_t e, const char* word)
{
    std::vector<size_t> at;
    int depth = 0;
    bool between = false;
    for (size_t k = b; k < e; ++k) {
        if (toks[k].kind == tok::op && toks[k].text == "(") ++depth;
        if (toks[k].kind == tok::op && toks[k].text == ")") --depth;
        if (depth != 0) continue;
        if (is_word(toks[k], "BETWEEN")) between = true;
        if (is_word(toks[k], word)) {
            if (between && std::string_view(word) == "AND") {
                between = false;
                continue;
            }
            at.push_back(k);
        }
    }
    return at;
}

} // namespace

// Three-valued: 1 true, 0 false, -1 unknown (NULL).
bool script_loader::condition(size_t begin, size_t end, const table_def* t, const row* r)
{
    std::function<int(size_t, size_t)> any, all, one;
    const auto value_of = [&](size_t b, size_t e) {
        std::vector<token> rt = resolve_tokens(b, e);
        static const table_def none;
        static const row empty;
        const table_def& ctx = t ? *t : none;
        if (t) qualify(rt, ctx);
        type_desc ty;
        try {
            auto ex = compile_expression(rt, 0, rt.size() - 1, ctx, ty);
            return evaluate_scalar(*ex, ctx, r ? *r : empty);
        } catch (const compute_error& ce) {
            fail_at(toks_[b], ce.what());
        }
    };
    any = [&](size_t b, size_t e) {
        const auto at = split_at(toks_, b, e, "OR");
        int result = 0;
        size_t from = b;
        for (size_t k = 0; k <= at.size(); ++k) {
            const int v = all(from, k < at.size() ? at[k] : e);
            if (v == 1) return 1;
            if (v < 0) result = -1;
            if (k < at.size()) from = at[k] + 1;
        }
        return result;
    };
    all = [&](size_t b, size_t e) {
        const auto at = split_at(toks_, b, e, "AND");
        int result = 1;
        size_t from = b;
        for (size_t k = 0; k <= at.size(); ++k) {
            const int v = one(from, k < at.size() ? at[k] : e);
            if (v == 0) return 0;
            if (v < 0) result = -1;
            if (k < at.size()) from = at[k] + 1;
        }
        return result;
    };
    one = [&](size_t b, size_t e) -> int {
        if (b >= e) fail_at(toks_[b], "Incorrect syntax near '" + toks_[b].text + "'.");
        if (is_word(toks_[b], "NOT")) {
            const int v = one(b + 1, e);
            return v < 0 ? -1 : 1 - v;
        }
        if (is_word(toks_[b], "EXISTS")) {
            // EXISTS (SELECT ... FROM ... [WHERE ...])
            size_t from = b + 2;
            int depth = 0;
            while (from < e && !(depth == 0 && is_word(toks_[from], "FROM"))) {
                if (toks_[from].text == "(") ++depth;
                if (toks_[from].text == ")") --depth;
                ++from;
            }
            if (from >= e) return 1;  // EXISTS (SELECT 1)
            return select_source(from, e - 1).rows.empty() ? 0 : 1;
        }
        // ( condition )
        if (toks_[b].kind == tok::op && toks_[b].text == "(" && toks_[e - 1].kind == tok::op && toks_[e - 1].text == ")") {
            int depth = 0;
            size_t close = b;
            for (; close < e; ++close) {
                if (toks_[close].text == "(") ++depth;
                if (toks_[close].text == ")" && --depth == 0) break;
            }
            if (close == e - 1 && !is_word(toks_[b + 1], "SELECT")) return any(b + 1, e - 1);
        }
        // a IS [NOT] NULL, a [NOT] IN (...), a [NOT] LIKE b, a [NOT] BETWEEN x AND y, a op b
        int depth = 0;
        for (size_t k = b; k < e; ++k) {
            const token& x = toks_[k];
            if (x.kind == tok::op && x.text == "(") ++depth;
            if (x.kind == tok::op && x.text == ")") --depth;
            if (depth != 0 || k == b) continue;
            const bool negated = is_word(x, "NOT");
            const token& w = negated ? toks_[k + 1] : x;
            if (is_word(x, "IS")) {
                const bool is_not = is_word(toks_[k + 1], "NOT");
                const bool null = value_of(b, k).kind == scalar::null;
                return null != is_not ? 1 : 0;
            }
            if (is_word(w, "IN")) {
                const scalar l = value_of(b, k);
                if (l.kind == scalar::null) return -1;
                size_t p = k + (negated ? 3 : 2);
                int result = 0;
                while (p < e - 1) {
                    size_t q = p;
                    int d2 = 0;
                    while (q < e - 1 && !(d2 == 0 && toks_[q].text == ",")) {
                        if (toks_[q].text == "(") ++d2;
                        if (toks_[q].text == ")") --d2;
                        ++q;
                    }
                    const auto c = compare_scalars(l, value_of(p, q));
                    if (c && *c == 0) result = 1;
                    else if (!c && result == 0) result = -1;
                    p = q + 1;
                }
                return negated ? (result < 0 ? -1 : 1 - result) : result;
            }
            if (is_word(w, "LIKE")) {
                const scalar l = value_of(b, k), p = value_of(k + (negated ? 2 : 1), e);
                if (l.kind == scalar::null || p.kind == scalar::null) return -1;
                const bool m = like_match(p.s, l.kind == scalar::text ? l.s : std::string());
                return m != negated ? 1 : 0;
            }
            if (is_word(w, "BETWEEN")) {
                const auto ands = split_at(toks_, k, e, "AND");
                size_t and_at = e;
                for (size_t a = k + 1; a < e; ++a)
                    if (is_word(toks_[a], "AND")) {
                        and_at = a;
                        break;
                    }
                const scalar l = value_of(b, k), lo = value_of(k + (negated ? 2 : 1), and_at), hi = value_of(and_at + 1, e);
                const auto c1 = compare_scalars(l, lo), c2 = compare_scalars(l, hi);
                if (!c1 || !c2) return -1;
                const bool in = *c1 >= 0 && *c2 <= 0;
                return in != negated ? 1 : 0;
            }
            if (x.kind == tok::op && (x.text == "=" || x.text == "<>" || x.text == "!=" || x.text == "<" || x.text == ">" ||
                                      x.text == "<=" || x.text == ">=" || x.text == "!<" || x.text == "!>")) {
                const auto c = compare_scalars(value_of(b, k), value_of(k + 1, e));
                if (!c) return -1;
                const std::string& o = x.text;
                const bool v = o == "=" ? *c == 0 : (o == "<>" || o == "!=") ? *c != 0 : o == "<" ? *c < 0
                             : o == ">" ? *c > 0 : (o == "<=" || o == "!>") ? *c <= 0 : *c >= 0;
                return v ? 1 : 0;
            }
        }
        // a bare value: 1 = 1 style conditions are handled above; a number is its truth
        const scalar v = value_of(b, e);
        if (v.kind == scalar::null) return -1;
        return (v.kind == scalar::text ? !v.s.empty() : v.kind == scalar::real ? v.f != 0 : v.d != 0) ? 1 : 0;
    };
    return any(begin, end) == 1;
}

// FROM source [alias] [[INNER|LEFT [OUTER]|CROSS] JOIN source [alias] [ON cond]]* [WHERE cond]
script_loader::source_rows script_loader::select_source(size_t from, size_t end)
{
    source_rows out;
    size_t k = from + 1;  // after FROM
    std::vector<std::pair<size_t, size_t>> on_ranges;
    bool first = true;
    while (k < end) {
        bool left = false;
        if (!first) {
            if (toks_[k].text == ",") {
                ++k;
            } else {
                if (is_word(toks_[k], "INNER")) ++k;
                else if (is_word(toks_[k], "LEFT") || is_word(toks_[k], "RIGHT") || is_word(toks_[k], "FULL")) {
                    if (!is_word(toks_[k], "LEFT")) fail_at(toks_[k], "only INNER, LEFT and CROSS joins are read here");
                    left = true;
                    ++k;
                    if (is_word(toks_[k], "OUTER")) ++k;
                } else if (is_word(toks_[k], "CROSS")) ++k;
                if (!is_word(toks_[k], "JOIN")) break;
                ++k;
            }
        }
        // the source: [db.][owner.]name, or fn_listextendedproperty(...)
        if (toks_[k].kind == tok::op && toks_[k].text == ":" && toks_[k + 1].text == ":") k += 2;  // ::fn_...
        pos_ = k;
        const object_name n = object();
        k = pos_;
        std::unique_ptr<table_def> fn_table;
        if (ci_equal(n.name, "fn_listextendedproperty") && toks_[k].text == "(") {
            std::vector<std::optional<std::string>> args;
            pos_ = k + 1;
            while (!at_op(')') && peek().kind != tok::end) {
                const size_t e = expression_end(pos_);
                type_desc ty;
                const type_desc want = *make_type("nvarchar", {"256"});
                if (is_word(peek(), "DEFAULT")) {
                    args.emplace_back();
                    next();
                } else {
                    cell v = expression_value(pos_, e, &want, ty);
                    args.push_back(v.null ? std::nullopt : std::optional<std::string>(utf16le_to_utf8(v.s)));
                    pos_ = e;
                }
                if (!accept_op(',')) break;
            }
            expect_op(')');
            k = pos_;
            args.resize(7);
            fn_table = extended_properties_of(db(), args);
        }
        std::string alias = n.name;
        if (is_word(toks_[k], "AS")) ++k;
        if ((toks_[k].kind == tok::qname || (toks_[k].kind == tok::name && !is_reserved(toks_[k].text) &&
                                             !is_word(toks_[k], "LEFT") && !is_word(toks_[k], "INNER") &&
                                             !is_word(toks_[k], "CROSS") && !is_word(toks_[k], "JOIN"))) &&
            k < end)
            alias = toks_[k++].text;
        if (is_word(toks_[k], "WITH") && toks_[k + 1].text == "(") {  // table hints
            while (k < end && toks_[k].text != ")") ++k;
            ++k;
        }
        std::unique_ptr<table_def> sys = std::move(fn_table);
        const table_def* src = sys.get();
        if (!src && (n.owner == "sys" || ci_equal(n.owner, "INFORMATION_SCHEMA") || n.name.rfind("sys", 0) == 0)) {
            sys = system_view(cat_, db(), n.owner, n.name);
            src = sys.get();
        }
        if (!src) src = &table_of(n);
        const size_t base = out.table.cols.size();
        for (const auto& c : src->cols) {
            column_def cc;
            cc.name = alias + "." + c.name;
            cc.type = c.type;
            out.table.cols.push_back(cc);
        }
        // ON condition
        size_t on_b = k, on_e = k;
        if (is_word(toks_[k], "ON")) {
            on_b = k + 1;
            on_e = on_b;
            int depth = 0;
            while (on_e < end) {
                const token& x = toks_[on_e];
                if (x.text == "(") ++depth;
                if (x.text == ")") --depth;
                if (depth == 0 && (is_word(x, "WHERE") || is_word(x, "JOIN") || is_word(x, "INNER") ||
                                   is_word(x, "LEFT") || is_word(x, "CROSS") || is_word(x, "ORDER") ||
                                   is_word(x, "GROUP") || x.text == ","))
                    break;
                ++on_e;
            }
            k = on_e;
        }
        // Combine: each existing row with each source row that passes ON.
        std::vector<row> combined;
        const std::vector<row>& src_rows = src->rows;
        if (first) {
            for (const row& r : src_rows) combined.push_back(r);
        } else {
            for (const row& l : out.rows) {
                bool matched = false;
                for (const row& r : src_rows) {
                    row c = l;
                    c.insert(c.end(), r.begin(), r.end());
                    if (on_b < on_e && !condition(on_b, on_e, &out.table, &c)) continue;
                    matched = true;
                    combined.push_back(std::move(c));
                }
                if (!matched && left) {
                    row c = l;
                    c.resize(base + src->cols.size());
                    combined.push_back(std::move(c));
                }
            }
        }
        out.rows = std::move(combined);
        first = false;
        if (k >= end || is_word(toks_[k], "WHERE") || is_word(toks_[k], "ORDER") || is_word(toks_[k], "GROUP")) break;
    }
    if (k < end && is_word(toks_[k], "WHERE")) {
        size_t we = k + 1;
        int depth = 0;
        while (we < end && !(depth == 0 && (is_word(toks_[we], "ORDER") || is_word(toks_[we], "GROUP")))) {
            if (toks_[we].text == "(") ++depth;
            if (toks_[we].text == ")") --depth;
            ++we;
        }
        std::vector<row> kept;
        for (row& r : out.rows)
            if (condition(k + 1, we, &out.table, &r)) kept.push_back(std::move(r));
        out.rows = std::move(kept);
    }
    return out;
}

// INSERT t [(cols)] SELECT ... [FROM ...] [UNION ALL SELECT ...]
void script_loader::insert_select(table_def& t, const std::vector<int>& targets)
{
    const token open = peek();
    std::vector<row> pending;
    size_t end = pos_;
    {
        int depth = 0;
        while (toks_[end].kind != tok::end) {
            const token& x = toks_[end];
            if (x.text == "(") ++depth;
            if (x.text == ")") --depth;
            if (depth == 0 && x.kind == tok::op && x.text == ";") break;
            if (depth == 0 && end > pos_ && begins_statement(x) && !is_word(x, "SELECT")) break;
            ++end;
        }
    }
    while (pos_ < end && accept("SELECT")) {
        if (accept("DISTINCT")) {}
        int64_t top = -1;
        if (accept("TOP")) {
            const bool paren = accept_op('(');
            top = std::atoll(next().text.c_str());
            if (paren) expect_op(')');
        }
        // select items up to FROM / UNION / end
        std::vector<std::pair<size_t, size_t>> items;
        bool star = false;
        while (pos_ < end) {
            if (at_op('*')) {
                star = true;
                next();
            } else {
                const size_t e = expression_end(pos_);
                size_t ie = e;
                items.emplace_back(pos_, ie);
                pos_ = e;
                if (accept("AS")) next();
                else if (peek().kind == tok::qname || (peek().kind == tok::name && !is_reserved(peek().text) &&
                                                       !is_word(peek(), "UNION") && !is_word(peek(), "FROM")))
                    next();
            }
            if (!accept_op(',')) break;
        }
        size_t part_end = pos_;
        {
            int depth = 0;
            while (part_end < end && !(depth == 0 && is_word(toks_[part_end], "UNION"))) {
                if (toks_[part_end].text == "(") ++depth;
                if (toks_[part_end].text == ")") --depth;
                ++part_end;
            }
        }
        source_rows src;
        if (is_word(peek(), "FROM")) src = select_source(pos_, part_end);
        else src.rows.emplace_back();
        if (top >= 0 && static_cast<int64_t>(src.rows.size()) > top) src.rows.resize(static_cast<size_t>(top));
        for (const row& r : src.rows) {
            std::vector<std::optional<cell>> vals;
            if (star) {
                for (const cell& c : r) vals.emplace_back(c);
            }
            for (size_t k = 0; k < items.size(); ++k) {
                const size_t target = vals.size();
                const type_desc* want = target < targets.size() ? &t.cols[static_cast<size_t>(targets[target])].type : nullptr;
                type_desc ty;
                vals.emplace_back(expression_value(items[k].first, items[k].second, want, ty, &src.table, &r));
            }
            if (vals.size() != targets.size())
                fail_at(open, vals.size() > targets.size()
                                  ? "There are more columns in the INSERT statement than values specified in the VALUES clause."
                                  : "Column name or number of supplied values does not match table definition.");
            pending.push_back(build_row(t, targets, vals, open));
        }
        pos_ = part_end;
        if (accept("UNION")) accept("ALL");
    }
    pos_ = end;
    for (auto& r : pending) t.rows.push_back(std::move(r));
    rowcount_ = static_cast<int64_t>(pending.size());
}

// UPDATE t SET col = expr [, ...] [WHERE cond]: all rows change or none.
void script_loader::update_statement()
{
    expect("UPDATE");
    const object_name n = object();
    table_def& t = table_of(n);
    expect("SET");
    std::vector<std::pair<int, std::pair<size_t, size_t>>> sets;
    do {
        pos_ += 0;
        std::string col = name();
        while (accept_op('.')) col = name();
        const int k = t.find_column(col);
        if (k < 0) fail("Invalid column name '" + col + "'.");
        if (!t.cols[static_cast<size_t>(k)].computed.empty())
            fail("The column \"" + col + "\" cannot be modified because it is either a computed column or is the result of a UNION operator.");
        expect_op('=');
        const size_t e = expression_end(pos_);
        sets.push_back({k, {pos_, e}});
        pos_ = e;
    } while (accept_op(','));
    size_t where_b = 0, where_e = 0;
    if (accept("WHERE")) {
        where_b = pos_;
        where_e = pos_;
        int depth = 0;
        while (toks_[where_e].kind != tok::end) {
            const token& x = toks_[where_e];
            if (x.text == "(") ++depth;
            if (x.text == ")") --depth;
            if (depth == 0 && (x.text == ";" || (begins_statement(x) && where_e > where_b))) break;
            ++where_e;
        }
        pos_ = where_e;
    }
    // The table seen under its own name: columns named table.column.
    table_def view;
    for (const auto& c : t.cols) {
        column_def cc;
        cc.name = n.name + "." + c.name;
        cc.type = c.type;
        view.cols.push_back(cc);
    }
    std::vector<std::pair<size_t, row>> changed;
    for (size_t k = 0; k < t.rows.size(); ++k) {
        const row& r = t.rows[k];
        if (where_b < where_e && !condition(where_b, where_e, &view, &r)) continue;
        row nr = r;
        for (const auto& [col, range] : sets) {
            type_desc ty;
            nr[static_cast<size_t>(col)] =
                expression_value(range.first, range.second, &t.cols[static_cast<size_t>(col)].type, ty, &view, &r);
            if (nr[static_cast<size_t>(col)].null && !t.cols[static_cast<size_t>(col)].nullable)
                fail_at(toks_[stmt_start_], "Cannot insert the value NULL into column '" + t.cols[static_cast<size_t>(col)].name +
                                                "', table '" + db().name + "." + t.owner + "." + t.name +
                                                "'; column does not allow nulls. UPDATE fails.");
        }
        try {
            compute_columns(t, nr);
        } catch (const compute_error& e) {
            fail_at(toks_[stmt_start_], e.what());
        }
        changed.emplace_back(k, std::move(nr));
    }
    for (auto& [k, r] : changed) t.rows[k] = std::move(r);
    rowcount_ = static_cast<int64_t>(changed.size());
}

scalar script_loader::call_function(const std::string& schema, const std::string& fname, const std::vector<scalar>& args)
{
    module_def* m = db().find_module(fname, schema);
    if (!m || m->type != "FN" || m->params.empty())
        throw compute_error("Cannot find either column \"" + schema + "\" or the user-defined function or aggregate \"" +
                            schema + "." + fname + "\", or the name is ambiguous.");
    if (in_function_ >= 32) throw compute_error("Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
    if (args.size() + 1 != m->params.size())
        throw compute_error("An insufficient number of arguments were supplied for the procedure or function " + schema + "." + fname + ".");
    const caller_state caller(*this);
    const type_desc saved_type = function_type_;
    const std::string body = m->definition.substr(m->body);
    const type_desc result_type = m->params[0].type;
    std::vector<variable> params;
    for (size_t k = 0; k < args.size(); ++k) {
        const param_def& p = m->params[k + 1];
        literal lit;
        switch (args[k].kind) {
        case scalar::null: lit.kind = literal::null; break;
        case scalar::text: lit.kind = literal::nstring; lit.text = args[k].s; break;
        default: lit.kind = literal::number; lit.text = scalar_number_text(args[k], true);
        }
        std::string err;
        auto c = convert_literal(lit, p.type, order_, err);
        if (!c) throw compute_error(err);
        params.push_back(variable{p.name, p.type, std::move(*c)});
    }
    std::optional<cell> result;
    std::string error;
    ++in_function_;
    function_type_ = result_type;
    try {
        toks_ = tokenize(body, quoted_identifier_);
        batch_ = body;
        variables_ = std::move(params);
        pos_ = 0;
        while (peek().kind != tok::end) statement();
    } catch (const function_return& r) {
        result = r.value;
    } catch (const statement_error& e) {
        error = e.message;
    } catch (const statement_skipped&) {
        error = "the function " + schema + "." + fname + " uses a statement this server does not run";
    } catch (const lex_error& e) {
        error = e.message;
    }
    --in_function_;
    function_type_ = saved_type;
    if (!error.empty()) throw compute_error(error);
    if (!result) return scalar{};  // the body ended without RETURN
    return cell_scalar(*result, result_type);
}

} // namespace tds
