// Computed columns: parsing, SQL Server's result types and evaluation.
#include "tds_compute.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tds_literals.h"
#include "tds_text.h"

namespace tds {

struct expr_node {
    enum op_t { column, number, string, null_value, negate, add, sub, mul, div, mod, call } op = null_value;
    int col = -1;
    std::string text;  // number or string text (UTF-8), function name (lower case)
    bool unicode = false;
    std::vector<std::shared_ptr<const expr_node>> args;
    type_desc type;
};

namespace {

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

    node_ptr additive()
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
            const int k = t_.find_column(tk.text);
            if (k < 0) throw compute_error("Invalid column name '" + tk.text + "'.");
            const column_def& c = t_.cols[static_cast<size_t>(k)];
            if (!c.computed.empty()) throw compute_error("a computed column may not refer to another computed column");
            n->op = expr_node::column;
            n->col = k;
            n->type = c.type;
            return n;
        }
        default: break;
        }
        throw compute_error("'" + tk.text + "' is not computed by this server");
    }

    node_ptr call(const std::string& name)
    {
        auto n = std::make_shared<expr_node>();
        n->op = expr_node::call;
        for (char c : name) n->text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        expect_op("(");
        if (!at_op(")")) {
            n->args.push_back(additive());
            while (at_op(",")) {
                ++pos_;
                n->args.push_back(additive());
            }
        }
        expect_op(")");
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

// A value while an expression is computed.
struct value {
    enum kind_t { null, number, real, text } kind = null;
    int128 d = 0;  // number: unscaled
    int scale = 0;
    double f = 0;
    std::string s;  // UTF-8
};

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

std::string number_text(const value& v)
{
    if (v.kind == value::real) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v.f);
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
    if (v.d < 0) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

std::string trim(std::string s, bool left, bool right)
{
    if (right) s.erase(s.find_last_not_of(' ') + 1);
    if (left) s.erase(0, std::min(s.size(), s.find_first_not_of(' ')));
    return s;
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

void compute_columns(const table_def& t, row& r)
{
    for (size_t k = 0; k < t.cols.size(); ++k)
        if (t.cols[k].computed_expr) r[k] = evaluate_expression(*t.cols[k].computed_expr, t, r, t.cols[k].type);
}

} // namespace tds
