// T-SQL script loader used for one query of a session: SELECT over the
// catalogue views (and tables), with the catalogue functions.
#include "tds_script.h"

#include <algorithm>
#include <stdexcept>

#include "tds_compute.h"
#include "tds_text.h"

namespace tds {
namespace {

scalar text_scalar(const std::string& s)
{
    scalar v;
    v.kind = scalar::text;
    v.s = s;
    return v;
}

scalar int_scalar(int64_t n)
{
    scalar v;
    v.kind = scalar::number;
    v.d = n;
    return v;
}

int64_t as_int(const scalar& v)
{
    if (v.kind == scalar::number) {
        int128 d = v.d;
        for (int k = 0; k < v.scale; ++k) d /= 10;
        return static_cast<int64_t>(d);
    }
    if (v.kind == scalar::real) return static_cast<int64_t>(v.f);
    return std::atoll(v.s.c_str());
}

// OBJECT_DEFINITION, OBJECT_NAME, SCHEMA_NAME, USER_NAME, OBJECT_SCHEMA_NAME,
// OBJECT_ID, TYPE_NAME over one database. A schema's owner is named as the
// schema, as SQL Server 2000 named the user that owned an object.
catalog_function functions_of(const database_def& db)
{
    return [&db](const std::string& f, const std::vector<scalar>& a) -> scalar {
        if (a.empty() || a[0].kind == scalar::null) return scalar{};
        if (f == "object_id") {
            std::vector<std::string> parts;
            try {
                for (const token& p : tokenize(a[0].s))
                    if (p.kind == tok::name || p.kind == tok::qname) parts.push_back(p.text);
            } catch (const lex_error&) {
            }
            if (parts.empty()) return scalar{};
            const int id = db.object_id_of(parts.back(), parts.size() >= 2 ? parts[parts.size() - 2] : "");
            return id ? int_scalar(id) : scalar{};
        }
        const int64_t id = as_int(a[0]);
        if (f == "schema_name" || f == "user_name") {
            if (id == 1) return text_scalar("dbo");
            if (id >= 5 && static_cast<size_t>(id - 5) < db.schemas.size()) return text_scalar(db.schemas[static_cast<size_t>(id - 5)]);
            return scalar{};
        }
        if (f == "type_name") return scalar{};
        for (const auto& t : db.tables)
            if (t->object_id == id) return f == "object_name" ? text_scalar(t->name) : f == "object_schema_name" ? text_scalar(t->owner) : scalar{};
        for (const auto& m : db.modules)
            if (m.object_id == id)
                return f == "object_name" ? text_scalar(m.name) : f == "object_schema_name" ? text_scalar(m.owner) : text_scalar(m.definition);
        for (const auto& q : db.sequences)
            if (q.object_id == id) return f == "object_name" ? text_scalar(q.name) : f == "object_schema_name" ? text_scalar(q.owner) : scalar{};
        for (const auto& y : db.synonyms)
            if (y.object_id == id) return f == "object_name" ? text_scalar(y.name) : f == "object_schema_name" ? text_scalar(y.owner) : scalar{};
        return scalar{};
    };
}

struct function_scope {
    explicit function_scope(const database_def& db) { set_catalog_function(functions_of(db)); }
    ~function_scope() { set_catalog_function(nullptr); }
    function_scope(const function_scope&) = delete;
    function_scope& operator=(const function_scope&) = delete;
};

} // namespace

script_loader::query_result script_loader::select_query(const catalog& cat, const database_def& db, const std::string& sql)
{
    // Reads only: the catalogue is shared by the sessions and not changed here.
    script_loader l(const_cast<catalog&>(cat), "query", "");
    l.current_ = const_cast<database_def*>(&db);
    l.options_.stop_on_error = true;
    l.read_only_ = true;
    function_scope scope(db);
    query_result out;
    try {
        l.toks_ = tokenize(sql, true);
        l.batch_ = sql;
        l.pos_ = 0;
        l.stmt_start_ = 0;
        l.expect("SELECT");
        int64_t top = -1;
        if (l.accept("TOP")) {
            const bool paren = l.accept_op('(');
            top = std::atoll(l.next().text.c_str());
            if (paren) l.expect_op(')');
        }
        struct item {
            size_t b = 0, e = 0;
            bool star = false;
            std::string prefix;  // alias.* 
            std::string alias;
        };
        std::vector<item> items;
        do {
            item it;
            if (l.at_op('*')) {
                it.star = true;
                l.next();
            } else if ((l.peek().kind == tok::name || l.peek().kind == tok::qname) && l.at_op_after(1, '.') &&
                       l.at_op_after(2, '*')) {
                it.star = true;
                it.prefix = l.next().text;
                l.next();
                l.next();
            } else {
                it.b = l.pos_;
                it.e = l.expression_end(l.pos_);
                l.pos_ = it.e;
                // the name a column gets: the last name part of a bare column
                if (it.e - it.b == 1 || (it.e - it.b == 3 && l.toks_[it.b + 1].text == "."))
                    it.alias = l.toks_[it.e - 1].text;
                if (l.accept("AS")) it.alias = l.next().text;
                else if (l.peek().kind == tok::qname || (l.peek().kind == tok::name && !is_reserved(l.peek().text)))
                    it.alias = l.next().text;
            }
            items.push_back(std::move(it));
        } while (l.accept_op(','));
        // SELECT COUNT(*) FROM ...: the number of rows.
        const bool count_only = items.size() == 1 && !items[0].star && items[0].e - items[0].b == 4 &&
                                (is_word(l.toks_[items[0].b], "COUNT") || is_word(l.toks_[items[0].b], "COUNT_BIG")) &&
                                l.toks_[items[0].b + 2].text == "*";
        size_t end = l.pos_;
        while (l.toks_[end].kind != tok::end && !(is_word(l.toks_[end], "ORDER") && is_word(l.toks_[end + 1], "BY")) &&
               !(l.toks_[end].kind == tok::op && l.toks_[end].text == ";"))
            ++end;
        source_rows src;
        if (l.accept("FROM")) src = l.select_source(l.pos_ - 1, end);
        else src.rows.emplace_back();
        if (count_only) {
            out.names.push_back(items[0].alias);
            out.types.push_back(*make_type("int", {}));
            cell c;
            c.null = false;
            c.i = static_cast<int64_t>(src.rows.size());
            out.rows.push_back({c});
            return out;
        }
        // The columns.
        struct out_col {
            int source = -1;  // a source column, or
            size_t item = 0;  // an expression
        };
        std::vector<out_col> cols;
        for (size_t k = 0; k < items.size(); ++k) {
            const item& it = items[k];
            if (it.star) {
                for (size_t c = 0; c < src.table.cols.size(); ++c) {
                    const std::string& cn = src.table.cols[c].name;
                    const size_t dot = cn.find('.');
                    if (!it.prefix.empty() && !ci_equal(cn.substr(0, dot), it.prefix)) continue;
                    cols.push_back({static_cast<int>(c), k});
                    out.names.push_back(cn.substr(dot + 1));
                    out.types.push_back(src.table.cols[c].type);
                }
                continue;
            }
            cols.push_back({-1, k});
            out.names.push_back(it.alias);
            type_desc type;
            if (!src.rows.empty()) {
                l.expression_value(it.b, it.e, nullptr, type, &src.table, &src.rows[0]);
            } else {
                row empty(src.table.cols.size());
                l.expression_value(it.b, it.e, nullptr, type, &src.table, &empty);
            }
            out.types.push_back(type);
        }
        for (const row& r : src.rows) {
            row o;
            for (size_t c = 0; c < cols.size(); ++c) {
                if (cols[c].source >= 0) {
                    o.push_back(r[static_cast<size_t>(cols[c].source)]);
                    continue;
                }
                type_desc type;
                const item& it = items[cols[c].item];
                o.push_back(l.expression_value(it.b, it.e, &out.types[c], type, &src.table, &r));
            }
            out.rows.push_back(std::move(o));
        }
        // ORDER BY output column names or ordinals, or columns of the source.
        l.pos_ = end;
        if (l.accept("ORDER")) {
            l.expect("BY");
            struct key {
                bool output;
                size_t col;
                bool desc;
            };
            std::vector<key> keys;
            do {
                key k{true, out.names.size(), false};
                if (l.peek().kind == tok::number) k.col = static_cast<size_t>(std::atoll(l.next().text.c_str()) - 1);
                else {
                    std::string n = l.name(), qualified = n;
                    while (l.accept_op('.')) {
                        n = l.name();
                        qualified += "." + n;
                    }
                    for (size_t c = 0; c < out.names.size(); ++c)
                        if (ci_equal(out.names[c], n)) k.col = c;
                    if (k.col >= out.names.size()) {
                        k.output = false;
                        for (size_t c = 0; c < src.table.cols.size(); ++c) {
                            const std::string& cn = src.table.cols[c].name;
                            if (ci_equal(cn, qualified) ||
                                (cn.size() > n.size() && cn[cn.size() - n.size() - 1] == '.' &&
                                 ci_equal(cn.substr(cn.size() - n.size()), n)))
                                k.col = c;
                        }
                        if (k.col >= src.table.cols.size())
                            throw std::runtime_error("Invalid column name '" + n + "'.");
                    }
                }
                if (k.output && k.col >= out.names.size()) throw std::runtime_error("ORDER BY: column out of range");
                k.desc = l.accept("DESC");
                if (!k.desc) l.accept("ASC");
                keys.push_back(k);
            } while (l.accept_op(','));
            table_def shape;  // output columns, then source columns
            for (size_t c = 0; c < out.names.size(); ++c) {
                column_def cd;
                cd.name = "o" + std::to_string(c);
                cd.type = out.types[c];
                shape.cols.push_back(cd);
            }
            for (size_t c = 0; c < src.table.cols.size(); ++c) {
                column_def cd;
                cd.name = "s" + std::to_string(c);
                cd.type = src.table.cols[c].type;
                shape.cols.push_back(cd);
            }
            std::vector<row> both;
            for (size_t k = 0; k < out.rows.size(); ++k) {
                row r = out.rows[k];
                r.insert(r.end(), src.rows[k].begin(), src.rows[k].end());
                both.push_back(std::move(r));
            }
            std::vector<std::shared_ptr<const expr_node>> exprs;
            for (const key& k : keys) {
                std::vector<token> t{token{}, token{}};
                t[0].kind = tok::qname;
                t[0].text = (k.output ? "o" : "s") + std::to_string(k.col);
                type_desc ty;
                exprs.push_back(compile_expression(t, 0, 1, shape, ty));
            }
            std::vector<size_t> idx(both.size());
            for (size_t k = 0; k < idx.size(); ++k) idx[k] = k;
            std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
                for (size_t k = 0; k < keys.size(); ++k) {
                    const scalar a = evaluate_scalar(*exprs[k], shape, both[x]), b = evaluate_scalar(*exprs[k], shape, both[y]);
                    const auto r = compare_scalars(a, b);
                    const int v = r ? *r : (a.kind == scalar::null ? (b.kind == scalar::null ? 0 : -1) : 1);
                    if (v != 0) return keys[k].desc ? v > 0 : v < 0;
                }
                return false;
            });
            std::vector<row> sorted;
            for (size_t k : idx) sorted.push_back(std::move(out.rows[k]));
            out.rows = std::move(sorted);
        }
        if (top >= 0 && static_cast<int64_t>(out.rows.size()) > top) out.rows.resize(static_cast<size_t>(top));
    } catch (const statement_error& e) {
        throw std::runtime_error(e.message);
    } catch (const script_error& e) {
        throw std::runtime_error(e.what());
    } catch (const statement_skipped&) {
        throw std::runtime_error("not supported");
    } catch (const lex_error& e) {
        throw std::runtime_error(e.message);
    } catch (const compute_error& e) {
        throw std::runtime_error(e.what());
    }
    return out;
}

} // namespace tds
