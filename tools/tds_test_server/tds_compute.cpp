// Computed columns: parsing, SQL Server's result types and evaluation.
#include "tds_compute.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "tds_literals.h"
#include "tds_text.h"

namespace tds {

struct expr_node {
    enum op_t { column, number, string, null_value, negate, add, sub, mul, div, mod, call, bit_and, bit_or, bit_xor } op = null_value;
    int col = -1;
    std::string text;  // number or string text (UTF-8), function name (lower case)
    bool unicode = false;
    std::vector<std::shared_ptr<const expr_node>> args;
    type_desc type;
};

namespace {

thread_local catalog_function catalog_fn;
thread_local user_functions user_fn;

bool is_catalog_function(const std::string& f)
{
    return f == "object_definition" || f == "object_name" || f == "schema_name" || f == "user_name" ||
           f == "object_schema_name" ||
           f == "object_id" || f == "type_name";
}

using node_ptr = std::shared_ptr<const expr_node>;

// Data type precedence, higher wins (SQL Server's order).
int rank(sql_type t)
{
    switch (t) {
    case sql_type::bit: return 1;
    case sql_type::tinyint: return 2;
    case sql_type::smallint: return 3;
    case sql_type::int_: return 4;
    case sql_type::bigint: return 5;
    case sql_type::smallmoney: return 6;
    case sql_type::money: return 7;
    case sql_type::decimal: case sql_type::numeric: return 8;
    case sql_type::real: return 9;
    case sql_type::float_: return 10;
    default: return 0;
    }
}

bool is_string(const type_desc& t) { return is_text_kind(t.t) || is_unicode_kind(t.t); }

// precision and scale of a number type taken as decimal
void as_decimal(const type_desc& t, int& p, int& s)
{
    switch (t.t) {
    case sql_type::bit: case sql_type::tinyint: p = 3; s = 0; return;
    case sql_type::smallint: p = 5; s = 0; return;
    case sql_type::int_: p = 10; s = 0; return;
    case sql_type::bigint: p = 19; s = 0; return;
    case sql_type::smallmoney: p = 10; s = 4; return;
    case sql_type::money: p = 19; s = 4; return;
    default: p = t.precision; s = t.scale; return;
    }
}

type_desc decimal_type(int p, int s)
{
    if (p > 38) {
        const int whole = p - s;
        s = std::max(38 - whole, std::min(s, 6));
        p = 38;
    }
    type_desc d;
    d.t = sql_type::numeric;
    d.precision = p;
    d.scale = s;
    return d;
}

type_desc arithmetic_type(expr_node::op_t op, const type_desc& a, const type_desc& b)
{
    if (is_string(a) || is_string(b)) {
        if (op != expr_node::add || !is_string(a) || !is_string(b))
            throw compute_error("only text + text is computed on text");
        type_desc t;
        const bool n = is_unicode_kind(a.t) || is_unicode_kind(b.t);
        t.t = n ? sql_type::nvarchar : sql_type::varchar;
        const int limit = n ? 4000 : 8000;
        t.length = a.length < 0 || b.length < 0 || a.length + b.length > limit ? -1 : a.length + b.length;
        return t;
    }
    const int ra = rank(a.t), rb = rank(b.t);
    if (ra == 0 || rb == 0) throw compute_error("arithmetic on a type this server does not compute");
    const int top = std::max(ra, rb);
    type_desc t;
    if (top >= 9) {
        t.t = sql_type::float_;
        return t;
    }
    if (op == expr_node::mod && top > 5) throw compute_error("% on numbers that are no integers");
    if (top == 8) {
        int p1, s1, p2, s2;
        as_decimal(a, p1, s1);
        as_decimal(b, p2, s2);
        switch (op) {
        case expr_node::mul: return decimal_type(p1 + p2 + 1, s1 + s2);
        case expr_node::div: {
            const int s = std::max(6, s1 + p2 + 1);
            return decimal_type(p1 - s1 + s2 + s, s);
        }
        default: {
            const int s = std::max(s1, s2);
            return decimal_type(std::max(p1 - s1, p2 - s2) + s + 1, s);
        }
        }
    }
    if (top >= 6) {
        t.t = sql_type::money;
        return t;
    }
    t.t = top == 5 ? sql_type::bigint : sql_type::int_;
    return t;
}

class parser {
public:
    parser(const std::vector<token>& toks, size_t begin, size_t end, const table_def& t)
        : toks_(toks), pos_(begin), end_(end), t_(t)
    {
    }

    node_ptr parse()
    {
        node_ptr n = additive();
        if (pos_ != end_) throw compute_error("'" + toks_[pos_].text + "' is not computed by this server");
        return n;
    }

private:
    const token& peek() const
    {
        static const token none;
        return pos_ < end_ ? toks_[pos_] : none;
    }
    bool at_op(const char* op) const { return peek().kind == tok::op && peek().text == op; }
    void expect_op(const char* op)
    {
        if (!at_op(op)) throw compute_error(std::string("expected '") + op + "'");
        ++pos_;
    }

    node_ptr binary(expr_node::op_t op, node_ptr l, node_ptr r)
    {
        auto n = std::make_shared<expr_node>();
        n->op = op;
        n->type = arithmetic_type(op, l->type, r->type);
        n->args = {std::move(l), std::move(r)};
        return n;
    }

    // & | ^ on integers bind as loosely as + and -.
    node_ptr additive()
    {
        node_ptr l = arithmetic();
        while (at_op("&") || at_op("|") || at_op("^")) {
            const std::string& o = toks_[pos_++].text;
            auto n = std::make_shared<expr_node>();
            n->op = o == "&" ? expr_node::bit_and : o == "|" ? expr_node::bit_or : expr_node::bit_xor;
            n->args = {l, arithmetic()};
            if (rank(n->args[0]->type.t) == 0 || rank(n->args[0]->type.t) > 5 || rank(n->args[1]->type.t) == 0 ||
                rank(n->args[1]->type.t) > 5)
                throw compute_error("bitwise operators take integers");
            n->type.t = std::max(rank(n->args[0]->type.t), rank(n->args[1]->type.t)) == 5 ? sql_type::bigint : sql_type::int_;
            l = n;
        }
        return l;
    }

    node_ptr arithmetic()
    {
        node_ptr l = multiplicative();
        while (at_op("+") || at_op("-")) {
            const auto op = toks_[pos_++].text == "+" ? expr_node::add : expr_node::sub;
            l = binary(op, l, multiplicative());
        }
        return l;
    }

    node_ptr multiplicative()
    {
        node_ptr l = unary();
        while (at_op("*") || at_op("/") || at_op("%")) {
            const std::string& o = toks_[pos_++].text;
            l = binary(o == "*" ? expr_node::mul : o == "/" ? expr_node::div : expr_node::mod, l, unary());
        }
        return l;
    }

    node_ptr unary()
    {
        if (at_op("-")) {
            ++pos_;
            auto n = std::make_shared<expr_node>();
            n->op = expr_node::negate;
            n->args = {unary()};
            n->type = n->args[0]->type;
            return n;
        }
        if (at_op("+")) ++pos_;
        return primary();
    }

    node_ptr primary()
    {
        if (pos_ >= end_) throw compute_error("the expression ends too early");
        const token& tk = toks_[pos_++];
        auto n = std::make_shared<expr_node>();
        switch (tk.kind) {
        case tok::op:
            if (tk.text != "(") break;
            {
                node_ptr inner = additive();
                expect_op(")");
                return inner;
            }
        case tok::number:
            n->op = expr_node::number;
            n->text = tk.text;
            if (tk.text.find_first_of("eE") != std::string::npos) {
                n->type.t = sql_type::float_;
            } else if (const size_t dot = tk.text.find('.'); dot != std::string::npos) {
                const int whole = static_cast<int>(dot), frac = static_cast<int>(tk.text.size() - dot - 1);
                n->type = decimal_type(std::max(1, whole + frac), frac);
            } else if (tk.text.size() < 10 || (tk.text.size() == 10 && tk.text <= "2147483647")) {
                n->type.t = sql_type::int_;
            } else {
                n->type = decimal_type(static_cast<int>(tk.text.size()), 0);
            }
            return n;
        case tok::hex:  // 0xF & x: a binary constant taken as its number
            if (tk.text.size() <= 15) {
                n->op = expr_node::number;
                n->text = std::to_string(tk.text.empty() ? 0LL : std::stoll(tk.text, nullptr, 16));
                n->type.t = tk.text.size() <= 7 ? sql_type::int_ : sql_type::bigint;
                return n;
            }
            break;
        case tok::string:
        case tok::nstring:
            n->op = expr_node::string;
            n->text = tk.text;
            n->unicode = tk.kind == tok::nstring;
            n->type.t = n->unicode ? sql_type::nvarchar : sql_type::varchar;
            n->type.length = std::max<int>(1, static_cast<int>(utf16_units(tk.text)));
            return n;
        case tok::name:
            if (is_word(tk, "NULL")) {
                n->op = expr_node::null_value;
                n->type.t = sql_type::int_;
                return n;
            }
            if (at_op("(")) return call(tk.text);
            [[fallthrough]];
        case tok::qname: {
            // schema.function(args): a scalar user function
            if (user_fn.type_of && at_op(".") && pos_ + 2 < end_ + 1 && pos_ + 1 < end_ &&
                (toks_[pos_ + 1].kind == tok::name || toks_[pos_ + 1].kind == tok::qname) && pos_ + 2 < end_ &&
                toks_[pos_ + 2].kind == tok::op && toks_[pos_ + 2].text == "(") {
                const std::string fname = toks_[pos_ + 1].text;
                if (auto rt = user_fn.type_of(tk.text, fname)) {
                    pos_ += 2;
                    auto u = std::const_pointer_cast<expr_node>(call("udf"));
                    u->text = "udf:" + tk.text + "." + fname;
                    u->type = *rt;
                    return u;
                }
            }
            const int k = t_.find_column(tk.text);
            if (k < 0) throw compute_error("Invalid column name '" + tk.text + "'.");
            const column_def& c = t_.cols[static_cast<size_t>(k)];
            if (!c.computed.empty()) throw compute_error("a computed column may not refer to another computed column");
            n->op = expr_node::column;
            n->col = k;
            n->type = c.type;
            if (c.type.t == sql_type::hierarchyid && at_op(".")) return hierarchy_method(n);
            return n;
        }
        default: break;
        }
        throw compute_error("'" + tk.text + "' is not computed by this server");
    }

    // h.GetLevel(), h.ToString(), h.GetAncestor(n) on a hierarchyid.
    node_ptr hierarchy_method(node_ptr target)
    {
        expect_op(".");
        if (pos_ >= end_) throw compute_error("expected a method");
        std::string m;
        for (char c : toks_[pos_++].text) m += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto n = std::make_shared<expr_node>();
        n->op = expr_node::call;
        n->text = "hierarchyid." + m;
        n->args.push_back(std::move(target));
        expect_op("(");
        if (!at_op(")")) n->args.push_back(additive());
        expect_op(")");
        if (m == "getlevel" && n->args.size() == 1) n->type.t = sql_type::smallint;
        else if (m == "tostring" && n->args.size() == 1) n->type = *make_type("nvarchar", {"4000"});
        else if (m == "getancestor" && n->args.size() == 2) n->type.t = sql_type::hierarchyid;
        else throw compute_error("the hierarchyid method " + m + "() is not computed by this server");
        node_ptr out = n;
        if (at_op(".") && n->type.t == sql_type::hierarchyid) return hierarchy_method(out);
        return out;
    }

    // A type name with its (n[, s]) or (max).
    type_desc type_arg()
    {
        if (pos_ >= end_) throw compute_error("expected a type");
        const std::string tn = toks_[pos_++].text;
        std::vector<std::string> args;
        if (at_op("(")) {
            ++pos_;
            while (pos_ < end_ && !at_op(")")) {
                if (!at_op(",")) args.push_back(toks_[pos_].text);
                ++pos_;
            }
            expect_op(")");
        }
        auto t = make_type(tn, args);
        if (!t) throw compute_error("Cannot find data type " + tn + ".");
        return *t;
    }

    node_ptr call(const std::string& name)
    {
        auto n = std::make_shared<expr_node>();
        n->op = expr_node::call;
        for (char c : name) n->text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string& fn = n->text;
        if (fn == "cast") {  // CAST(expr AS type): the type travels as the node's
            expect_op("(");
            n->args.push_back(additive());
            if (pos_ >= end_ || !is_word(toks_[pos_], "AS")) throw compute_error("expected AS in CAST");
            ++pos_;
            n->type = type_arg();
            expect_op(")");
            return n;
        }
        if (fn == "convert") {  // CONVERT(type, expr[, style])
            n->text = "cast";
            expect_op("(");
            n->type = type_arg();
            expect_op(",");
            n->args.push_back(additive());
            if (at_op(",")) {
                ++pos_;
                additive();
            }
            expect_op(")");
            return n;
        }
        if (fn == "dateadd") {  // DATEADD(part, number, date): the part is a word
            expect_op("(");
            if (pos_ >= end_) throw compute_error("expected a date part");
            auto part = std::make_shared<expr_node>();
            part->op = expr_node::string;
            part->text = toks_[pos_++].text;
            n->args.push_back(part);
            expect_op(",");
            n->args.push_back(additive());
            expect_op(",");
            n->args.push_back(additive());
            expect_op(")");
            n->type = n->args[2]->type;
            if (is_string(n->type)) n->type.t = sql_type::datetime;
            return n;
        }
        expect_op("(");
        if (!at_op(")")) {
            n->args.push_back(additive());
            while (at_op(",")) {
                ++pos_;
                n->args.push_back(additive());
            }
        }
        expect_op(")");
        if (n->text == "udf") return n;  // typed by the caller
        const std::string& f = n->text;
        const size_t count = n->args.size();
        const bool one = count == 1;
        if ((f == "upper" || f == "lower" || f == "ltrim" || f == "rtrim") && one && is_string(n->args[0]->type)) {
            n->type = n->args[0]->type;
        } else if (f == "len" && one && is_string(n->args[0]->type)) {
            n->type.t = n->args[0]->type.length < 0 ? sql_type::bigint : sql_type::int_;
        } else if ((f == "abs" || f == "floor" || f == "ceiling") && one && rank(n->args[0]->type.t) > 0) {
            n->type = n->args[0]->type;
            if (f != "abs" && (n->type.t == sql_type::decimal || n->type.t == sql_type::numeric)) n->type.scale = 0;
        } else if ((f == "getdate" || f == "getutcdate" || f == "sysdatetime" || f == "current_timestamp") && count == 0) {
            n->type.t = f == "sysdatetime" ? sql_type::datetime2 : sql_type::datetime;
            n->type.scale = f == "sysdatetime" ? 7 : 0;
        } else if (catalog_fn && is_catalog_function(f) && count >= 1) {
            n->type.t = f == "object_id" ? sql_type::int_ : sql_type::nvarchar;
            n->type.length = f == "object_definition" ? -1 : 128;
        } else if (f == "newid" && count == 0) {
            n->type.t = sql_type::uniqueidentifier;
        } else if ((f == "replicate" || f == "left" || f == "right") && count == 2 && is_string(n->args[0]->type)) {
            n->type = n->args[0]->type;
            n->type.t = is_unicode_kind(n->type.t) ? sql_type::nvarchar : sql_type::varchar;
            n->type.length = f == "replicate" ? (is_unicode_kind(n->type.t) ? 4000 : 8000) : n->type.length;
        } else if (f == "substring" && count == 3 && is_string(n->args[0]->type)) {
            n->type = n->args[0]->type;
            n->type.t = is_unicode_kind(n->type.t) ? sql_type::nvarchar : sql_type::varchar;
        } else if (f == "concat" && count >= 2) {
            n->type.t = sql_type::nvarchar;
            n->type.length = 4000;
        } else if ((f == "isnull" && count == 2) || (f == "coalesce" && count >= 2)) {
            n->type = n->args[0]->type;
            for (const node_ptr& a : n->args)
                if (f == "coalesce" && rank(a->type.t) > rank(n->type.t)) n->type = a->type;
        } else {
            throw compute_error("the function " + f + "() is not computed by this server");
        }
        return n;
    }

    const std::vector<token>& toks_;
    size_t pos_, end_;
    const table_def& t_;
};

using value = scalar;

int128 power10(int n)
{
    int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

value of_cell(const cell& c, const type_desc& t)
{
    value v;
    if (c.null) return v;
    if (is_date_kind(t.t)) {
        v.kind = value::text;
        v.s = render_date_time(t, c);
        return v;
    }
    if (t.t == sql_type::sql_variant) {  // its base type's value
        type_desc base;
        base.t = static_cast<sql_type>(c.k);
        base.precision = static_cast<int>(c.j >> 8);
        base.scale = static_cast<int>(c.j & 0xFF);
        if (base.t == sql_type::sql_variant) throw compute_error("a sql_variant without a base type");
        return of_cell(c, base);
    }
    if (t.t == sql_type::hierarchyid) {  // computed on as its path
        auto p = hierarchyid_path(c.s);
        if (!p) throw compute_error("a hierarchyid with labels this server does not read");
        v.kind = value::text;
        v.s = *p;
        return v;
    }
    if (t.t == sql_type::uniqueidentifier && c.s.size() == 16) {
        static const char* hex = "0123456789ABCDEF";
        static const int order[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
        v.kind = value::text;
        for (int k : order) {
            if (k < 0) {
                v.s += '-';
                continue;
            }
            const auto b = static_cast<unsigned char>(c.s[static_cast<size_t>(k)]);
            v.s += hex[b >> 4];
            v.s += hex[b & 15];
        }
        return v;
    }
    if (is_text_kind(t.t)) {
        v.kind = value::text;
        v.s = cp1252_to_utf8(c.s);
    } else if (is_unicode_kind(t.t)) {
        v.kind = value::text;
        v.s = utf16le_to_utf8(c.s);
    } else if (t.t == sql_type::float_ || t.t == sql_type::real) {
        v.kind = value::real;
        v.f = c.f;
    } else if (is_exact_numeric(t.t)) {
        v.kind = value::number;
        v.d = c.d;
        v.scale = t.t == sql_type::money || t.t == sql_type::smallmoney ? 4 : t.scale;
    } else if (rank(t.t) > 0) {
        v.kind = value::number;
        v.d = c.i;
    } else {
        throw compute_error("a value of a type this server does not compute");
    }
    return v;
}

double as_real(const value& v)
{
    return v.kind == value::real ? v.f : static_cast<double>(v.d) / static_cast<double>(power10(v.scale));
}

void align(value& a, value& b)
{
    if (a.scale < b.scale) a.d *= power10(b.scale - a.scale), a.scale = b.scale;
    if (b.scale < a.scale) b.d *= power10(a.scale - b.scale), b.scale = a.scale;
}

std::string number_text(const value& v) { return scalar_number_text(v, true); }

std::string trim(std::string s, bool left, bool right)
{
    if (right) s.erase(s.find_last_not_of(' ') + 1);
    if (left) s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
    return s;
}

std::string as_text(const value& v)
{
    if (v.kind == value::null) return {};
    return v.kind == value::text ? v.s : number_text(v);
}

// A number read from a text (CAST('12.5' AS ...)); false when it is none.
bool parse_number(const std::string& text, value& v)
{
    const std::string s = trim(text, true, true);
    if (s.empty()) return false;
    size_t k = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') neg = s[k++] == '-';
    int128 d = 0;
    int scale = 0;
    bool digits = false, dot = false;
    for (; k < s.size(); ++k) {
        if (s[k] == '.' && !dot) {
            dot = true;
            continue;
        }
        if (s[k] < '0' || s[k] > '9') return false;
        d = d * 10 + (s[k] - '0');
        digits = true;
        if (dot) ++scale;
    }
    if (!digits) return false;
    v.kind = value::number;
    v.d = neg ? -d : d;
    v.scale = scale;
    return true;
}

value cast_value(value v, const type_desc& t)
{
    if (v.kind == value::null) return v;
    if (is_string(t) || is_date_kind(t.t) || t.t == sql_type::uniqueidentifier) {
        if (v.kind != value::text) v.s = number_text(v);
        v.kind = value::text;
        if (is_string(t) && t.length > 0 && utf16_units(v.s) > static_cast<size_t>(t.length)) {
            std::string cut;
            size_t units = 0;
            for (size_t k = 0; k < v.s.size() && units < static_cast<size_t>(t.length); ++units) {
                size_t n = 1;
                while (k + n < v.s.size() && (static_cast<unsigned char>(v.s[k + n]) & 0xC0) == 0x80) ++n;
                cut += v.s.substr(k, n);
                k += n;
            }
            v.s = cut;
        }
        return v;
    }
    if (v.kind == value::text) {
        value n;
        if (!parse_number(v.s, n))
            throw compute_error("Conversion failed when converting the varchar value '" + v.s + "' to data type " +
                                std::string(type_name(t.t)) + ".");
        v = n;
    }
    if (t.t == sql_type::float_ || t.t == sql_type::real) {
        v.f = as_real(v);
        v.kind = value::real;
    } else if (v.kind == value::real) {
        v.kind = value::number;
        const int s = is_exact_numeric(t.t) ? (t.t == sql_type::money || t.t == sql_type::smallmoney ? 4 : t.scale) : 0;
        v.d = static_cast<int128>(std::llround(v.f * std::pow(10.0, s)));
        v.scale = s;
    } else if (!is_exact_numeric(t.t) && v.scale > 0) {
        v.d /= power10(v.scale);  // to an integer type: the fraction is cut
        v.scale = 0;
    }
    return v;
}

value now_text(const std::string& f)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    if (f == "getutcdate") gmtime_r(&tt, &tm);
    else localtime_r(&tt, &tm);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us));
    value v;
    v.kind = value::text;
    v.s = buf;
    if (f != "sysdatetime") v.s.resize(23);  // datetime: milliseconds
    return v;
}

value new_guid()
{
    static std::mt19937_64 rng(std::random_device{}());
    static const char* hex = "0123456789ABCDEF";
    value v;
    v.kind = value::text;
    for (int k = 0; k < 32; ++k) {
        if (k == 8 || k == 12 || k == 16 || k == 20) v.s += '-';
        v.s += k == 12 ? '4' : hex[rng() & 15];
    }
    return v;
}

// DATEADD on a date's text: the result's text in the form of the type.
value date_add(const std::string& part_word, const value& n, const value& date, const type_desc& type)
{
    value v;
    if (n.kind == value::null || date.kind == value::null) return v;
    const std::string part = [&] {
        std::string p;
        for (char c : part_word) p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return p;
    }();
    type_desc t2 = *make_type("datetime2", {"7"});
    literal lit{literal::string, date.s, false};
    std::string err;
    auto c = convert_literal(lit, t2, date_order::mdy, err);
    if (!c) throw compute_error(err);
    const int64_t amount = static_cast<int64_t>(n.kind == value::real ? n.f : static_cast<double>(n.d / power10(n.scale)));
    constexpr int64_t per_second = 10000000;
    int64_t y;
    unsigned m, d;
    civil_from_days(c->i, y, m, d);
    if (part == "year" || part == "yy" || part == "yyyy" || part == "month" || part == "mm" || part == "m" ||
        part == "quarter" || part == "qq" || part == "q") {
        const int64_t months = amount * (part[0] == 'y' ? 12 : part[0] == 'q' ? 3 : 1);
        int64_t total = y * 12 + (m - 1) + months;
        y = total / 12;
        m = static_cast<unsigned>(total % 12 + 1);
        static const unsigned last[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        unsigned max_day = last[m - 1];
        if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max_day = 29;
        c->i = days_from_civil(y, m, std::min(d, max_day));
    } else {
        int64_t ticks = 0;
        if (part == "day" || part == "dd" || part == "d" || part == "dayofyear" || part == "dy" || part == "y" ||
            part == "weekday" || part == "dw")
            ticks = amount * 86400 * per_second;
        else if (part == "week" || part == "wk" || part == "ww") ticks = amount * 7 * 86400 * per_second;
        else if (part == "hour" || part == "hh") ticks = amount * 3600 * per_second;
        else if (part == "minute" || part == "mi" || part == "n") ticks = amount * 60 * per_second;
        else if (part == "second" || part == "ss" || part == "s") ticks = amount * per_second;
        else if (part == "millisecond" || part == "ms") ticks = amount * 10000;
        else throw compute_error("'" + part_word + "' is not a recognized dateadd option.");
        int64_t total = c->j + ticks;
        const int64_t day = 86400 * per_second;
        int64_t days = total / day;
        total %= day;
        if (total < 0) total += day, --days;
        c->i += days;
        c->j = total;
    }
    v.kind = value::text;
    v.s = render_date_time(t2, *c);
    if (type.t == sql_type::datetime && v.s.size() > 23) v.s.resize(23);
    return v;
}

value string_function(const std::string& f, const std::vector<value>& a)
{
    value v;
    for (const value& x : a)
        if (x.kind == value::null) return v;
    // Work on code points so that n-text counts characters.
    std::vector<std::string> chars;
    for (size_t k = 0; k < a[0].s.size();) {
        size_t n = 1;
        while (k + n < a[0].s.size() && (static_cast<unsigned char>(a[0].s[k + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(a[0].s.substr(k, n));
        k += n;
    }
    const auto num = [](const value& x) {
        return static_cast<int64_t>(x.kind == value::real ? x.f : static_cast<double>(x.d / power10(x.scale)));
    };
    const int64_t n = std::max<int64_t>(0, num(a[1]));
    v.kind = value::text;
    const auto size = static_cast<int64_t>(chars.size());
    int64_t from = 0, count = 0;
    if (f == "replicate") {
        for (int64_t k = 0; k < n; ++k) v.s += a[0].s;
        return v;
    }
    if (f == "left") count = std::min(n, size);
    else if (f == "right") from = size - std::min(n, size), count = std::min(n, size);
    else {  // substring(s, start, length): start counts from 1
        const int64_t start = num(a[1]), len = num(a[2]);
        if (len < 0) throw compute_error("Invalid length parameter passed to the substring function.");
        from = std::max<int64_t>(start - 1, 0);
        count = std::max<int64_t>(0, std::min(start - 1 + len, size) - from);
    }
    for (int64_t k = from; k < from + count && k < size; ++k) v.s += chars[static_cast<size_t>(k)];
    return v;
}

value compute(const expr_node& e, const table_def& t, const row& r)
{
    value v;
    switch (e.op) {
    case expr_node::null_value: return v;
    case expr_node::column: return of_cell(r[static_cast<size_t>(e.col)], t.cols[static_cast<size_t>(e.col)].type);
    case expr_node::string:
        v.kind = value::text;
        v.s = e.text;
        return v;
    case expr_node::number:
        if (e.type.t == sql_type::float_) {
            v.kind = value::real;
            v.f = std::strtod(e.text.c_str(), nullptr);
            return v;
        }
        v.kind = value::number;
        for (char c : e.text)
            if (c >= '0' && c <= '9') v.d = v.d * 10 + (c - '0');
        v.scale = e.type.scale;
        return v;
    case expr_node::negate:
        v = compute(*e.args[0], t, r);
        v.d = -v.d;
        v.f = -v.f;
        return v;
    case expr_node::call: {
        std::vector<value> a;
        for (const node_ptr& n : e.args) a.push_back(compute(*n, t, r));
        const std::string& f = e.text;
        if (f == "cast") return cast_value(a[0], e.type);
        if (f.rfind("udf:", 0) == 0) {
            if (!user_fn.call) throw compute_error("user functions are computed only while a script loads");
            const size_t dot = f.find('.', 4);
            return user_fn.call(f.substr(4, dot - 4), f.substr(dot + 1), a);
        }
        if (f.rfind("hierarchyid.", 0) == 0) {
            if (a[0].kind == value::null) return a[0];
            const std::string& path = a[0].s;
            const int64_t levels = static_cast<int64_t>(std::count(path.begin(), path.end(), '/')) - 1;
            if (f == "hierarchyid.getlevel") {
                v.kind = value::number;
                v.d = levels;
                return v;
            }
            if (f == "hierarchyid.tostring") return a[0];
            // GetAncestor(n): n levels up; NULL above the root.
            if (a[1].kind == value::null) return v;
            const int64_t up = static_cast<int64_t>(a[1].d);
            if (up < 0 || up > levels) return v;
            v.kind = value::text;
            v.s = path;
            for (int64_t k = 0; k < up; ++k) v.s.erase(v.s.rfind('/', v.s.size() - 2) + 1);
            return v;
        }
        if (is_catalog_function(f) && catalog_fn) return catalog_fn(f, a);
        if (f == "getdate" || f == "getutcdate" || f == "sysdatetime" || f == "current_timestamp") return now_text(f);
        if (f == "newid") return new_guid();
        if (f == "dateadd") return date_add(a[0].s, a[1], a[2], e.type);
        if (f == "concat") {
            v.kind = value::text;
            for (const value& x : a) v.s += as_text(x);
            return v;
        }
        if (f == "replicate" || f == "left" || f == "right" || f == "substring") return string_function(f, a);
        if (f == "isnull" || f == "coalesce") {
            for (const value& x : a)
                if (x.kind != value::null) return x;
            return v;
        }
        v = a[0];
        if (v.kind == value::null) return v;
        if (f == "upper" || f == "lower") {
            for (char& c : v.s) c = static_cast<char>(f == "upper" ? std::toupper(static_cast<unsigned char>(c))
                                                                   : std::tolower(static_cast<unsigned char>(c)));
        } else if (f == "ltrim" || f == "rtrim") {
            v.s = trim(v.s, f == "ltrim", f == "rtrim");
        } else if (f == "len") {
            v.kind = value::number;
            v.d = static_cast<int128>(utf16_units(trim(v.s, false, true)));
            v.scale = 0;
        } else if (f == "abs") {
            v.d = v.d < 0 ? -v.d : v.d;
            v.f = std::fabs(v.f);
        } else if (v.kind == value::real) {
            v.f = f == "floor" ? std::floor(v.f) : std::ceil(v.f);
        } else {
            const int128 p = power10(v.scale);
            int128 q = v.d / p;
            if (f == "floor" && v.d < 0 && q * p != v.d) --q;
            if (f == "ceiling" && v.d > 0 && q * p != v.d) ++q;
            v.d = q;
            v.scale = 0;
        }
        return v;
    }
    default: break;
    }
    value a = compute(*e.args[0], t, r);
    value b = compute(*e.args[1], t, r);
    if (a.kind == value::null || b.kind == value::null) return v;
    if (e.op == expr_node::bit_and || e.op == expr_node::bit_or || e.op == expr_node::bit_xor) {
        v.kind = value::number;
        const auto x = static_cast<int64_t>(a.d), y = static_cast<int64_t>(b.d);
        v.d = e.op == expr_node::bit_and ? (x & y) : e.op == expr_node::bit_or ? (x | y) : (x ^ y);
        return v;
    }
    if (a.kind == value::text) {
        v.kind = value::text;
        v.s = a.s + b.s;
        return v;
    }
    if (a.kind == value::real || b.kind == value::real) {
        v.kind = value::real;
        const double x = as_real(a), y = as_real(b);
        switch (e.op) {
        case expr_node::add: v.f = x + y; break;
        case expr_node::sub: v.f = x - y; break;
        case expr_node::mul: v.f = x * y; break;
        default:
            if (y == 0) throw compute_error("Divide by zero error encountered.");
            v.f = x / y;
            break;
        }
        return v;
    }
    v.kind = value::number;
    switch (e.op) {
    case expr_node::add: align(a, b); v.d = a.d + b.d; v.scale = a.scale; break;
    case expr_node::sub: align(a, b); v.d = a.d - b.d; v.scale = a.scale; break;
    case expr_node::mul: v.d = a.d * b.d; v.scale = a.scale + b.scale; break;
    default:
        if (b.d == 0) throw compute_error("Divide by zero error encountered.");
        if (e.op == expr_node::mod) {
            v.d = a.d % b.d;
        } else {
            // The result's scale (0 for integers); the quotient is cut, not rounded.
            const int s = is_exact_numeric(e.type.t) ? e.type.scale : 0;
            v.d = a.d * power10(s - a.scale + b.scale) / b.d;
            v.scale = s;
        }
        break;
    }
    return v;
}

} // namespace

std::shared_ptr<const expr_node> compile_expression(const std::vector<token>& toks, size_t begin, size_t end,
                                                    const table_def& t, type_desc& type)
{
    node_ptr root = parser(toks, begin, end, t).parse();
    type = root->type;
    if (type.t == sql_type::decimal) type.t = sql_type::numeric;
    return root;
}

cell evaluate_expression(const expr_node& e, const table_def& t, const row& r, const type_desc& type)
{
    const value v = compute(e, t, r);
    if (v.kind == value::null) return cell{};
    literal lit;
    if (v.kind == value::text) {
        lit.kind = is_unicode_kind(type.t) ? literal::nstring : literal::string;
        lit.text = v.s;
    } else {
        lit.kind = literal::number;
        lit.text = number_text(v);
    }
    std::string error;
    std::optional<cell> c = convert_literal(lit, type, date_order::mdy, error);
    if (!c) throw compute_error(error);
    return *c;
}

scalar evaluate_scalar(const expr_node& e, const table_def& t, const row& r) { return compute(e, t, r); }

std::string scalar_number_text(const scalar& v, bool with_sign)
{
    if (v.kind == scalar::real) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", with_sign ? v.f : std::fabs(v.f));
        return buf;
    }
    // Written backwards, then turned round.
    int128 x = v.d < 0 ? -v.d : v.d;
    std::string out;
    for (int n = 0; x > 0 || n <= v.scale; ++n) {
        if (n == v.scale && n > 0) out.push_back('.');
        out.push_back(static_cast<char>('0' + static_cast<int>(x % 10)));
        x /= 10;
    }
    if (with_sign && v.d < 0) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

void set_catalog_function(catalog_function f) { catalog_fn = std::move(f); }

void set_user_functions(user_functions f) { user_fn = std::move(f); }

std::optional<int> compare_scalars(const scalar& a, const scalar& b)
{
    if (a.kind == scalar::null || b.kind == scalar::null) return std::nullopt;
    const auto sign = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    value x = a, y = b;
    if (x.kind == scalar::text && y.kind != scalar::text) {
        value n;
        if (parse_number(x.s, n)) x = n;
    } else if (y.kind == scalar::text && x.kind != scalar::text) {
        value n;
        if (parse_number(y.s, n)) y = n;
    }
    if (x.kind == scalar::text || y.kind == scalar::text) {
        const std::string l = trim(as_text(x), false, true), rr = trim(as_text(y), false, true);
        return ci_compare(l, rr);
    }
    if (x.kind == scalar::real || y.kind == scalar::real) return sign(as_real(x), as_real(y));
    align(x, y);
    return sign(x.d, y.d);
}

void compute_columns(const table_def& t, row& r)
{
    for (size_t k = 0; k < t.cols.size(); ++k)
        if (t.cols[k].computed_expr) r[k] = evaluate_expression(*t.cols[k].computed_expr, t, r, t.cols[k].type);
}

} // namespace tds
