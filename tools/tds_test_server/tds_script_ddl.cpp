// T-SQL script loader: CREATE DATABASE/TABLE/INDEX and ALTER TABLE, with
// column types, identities, defaults as SQL Server stores them, keys and
// foreign keys (see tds_script.h).
#include "tds_script.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "tds_compute.h"
#include "tds_text.h"

namespace tds {

void script_loader::create_database()
{
    expect("DATABASE");
    const std::string n = name();
    database_def& d = forced_db_.empty() ? cat_.get_or_create(n) : db();
    // ON/LOG ON file clauses and WITH options: skipped. A COLLATE whose name
    // says _CS_ makes object names case-sensitive.
    int depth = 0;
    while (peek().kind != tok::end && (depth > 0 || !at_statement_end())) {
        if (at_op('(')) ++depth;
        if (at_op(')')) --depth;
        if (depth == 0 && accept("COLLATE")) {
            d.collation = name();
            d.case_sensitive = upper(d.collation).find("_CS_") != std::string::npos;
            continue;
        }
        next();
    }
}

std::optional<type_desc> script_loader::parse_type(bool& udt_nullable, bool& has_udt)
{
    const token& tn = peek();
    if (tn.kind != tok::name && tn.kind != tok::qname) fail("expected a data type near '" + tn.text + "'");
    std::string type_name_text = next().text;
    if (tn.kind == tok::name && ci_equal(type_name_text, "double") && accept("precision")) type_name_text = "float";
    if (at_op('.')) {  // schema-qualified type: dbo.MyType
        next();
        type_name_text = name();
    }
    std::vector<std::string> args;
    if (ci_equal(type_name_text, "xml") && at_op('(')) group_skip();  // typed xml: its schema collection is kept apart
    if (at_op('(')) {
        next();
        do {
            const token& a = next();
            const bool vector_base = ci_equal(type_name_text, "vector") && !args.empty() &&
                                     (is_word(a, "float32") || is_word(a, "float16"));
            if (a.kind != tok::number && !is_word(a, "max") && !vector_base) fail_at(a, "bad type argument '" + a.text + "'");
            args.push_back(a.text);
        } while (accept_op(','));
        expect_op(')');
    }
    auto t = make_type(type_name_text, args);
    if (t) return t;
    // SQL Server 2025's json and vector(n [, float32|float16]) reach a TDS
    // 7.4 client as nvarchar(max) and varchar(max) text (tds_json); the
    // catalogue names them. A float16 vector is kept at float32 precision.
    if (ci_equal(type_name_text, "json") && args.empty()) {
        t = make_type("nvarchar", {"max"});
        t->udt = "json";
        return t;
    }
    if (ci_equal(type_name_text, "vector") && (args.size() == 1 || args.size() == 2)) {
        const int dims = std::atoi(args[0].c_str());
        if (dims < 1 || dims > 1998) fail_at(tn, "The vector dimensions must be between 1 and 1998.");
        t = make_type("varchar", {"max"});
        t->udt = "vector";
        t->precision = dims;  // the number of elements every value has
        return t;
    }
    if (const user_type* u = db().find_user_type(type_name_text); u && args.empty()) {
        has_udt = true;
        udt_nullable = u->nullable;
        return u->type;
    }
    fail_at(tn, "Cannot find data type " + type_name_text + ".");
}

std::string script_loader::generated_name(const char* prefix, const table_def& t, const std::string& col) const
{
    // SQL Server names unnamed constraints PREFIX__table__hex (table and column cut to 8 characters).
    const std::string key = prefix + t.name + col + std::to_string(t.indexes.size() + t.fks.size() + t.cols.size());
    const auto h = static_cast<unsigned>(std::hash<std::string>{}(key) & 0x7FFFFFFF);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", h);
    std::string n = std::string(prefix) + "__" + t.name.substr(0, 8) + "__";
    if (!col.empty()) n += col.substr(0, 8) + "__";
    return n + hex;
}

void script_loader::column_list(std::vector<std::string>& cols, std::vector<bool>* desc)
{
    expect_op('(');
    do {
        cols.push_back(name());
        bool d = false;
        if (accept("DESC")) d = true;
        else accept("ASC");
        if (desc) desc->push_back(d);
    } while (accept_op(','));
    expect_op(')');
}

void script_loader::index_options()
{
    for (;;) {
        if (accept("WITH")) {
            if (at_op('(')) {
                group_skip();
                continue;
            }
            do {  // WITH FILLFACTOR = 90, PAD_INDEX
                name();
                if (accept_op('=')) next();
            } while (accept_op(','));
            continue;
        }
        if (is_word(peek(), "ON") && !is_word(peek(1), "DELETE") && !is_word(peek(1), "UPDATE")) {
            next();
            name();  // filegroup
            if (at_op('(')) group_skip();
            continue;
        }
        if (accept("TEXTIMAGE_ON")) {
            name();
            continue;
        }
        return;
    }
}

void script_loader::key_constraint(table_def& t, std::string cname, bool primary, const std::vector<std::string>& cols,
                                   const std::vector<bool>& desc, int clustered)
{
    if (primary && t.primary_key())
        fail("Cannot add multiple PRIMARY KEY constraints to table '" + t.name + "'.");
    index_def ix;
    ix.name = cname.empty() ? generated_name(primary ? "PK" : "UQ", t, "") : cname;
    ix.unique = true;
    ix.primary = primary;
    bool has_clustered = false;
    for (const auto& i : t.indexes) has_clustered |= i.clustered;
    ix.clustered = clustered < 0 ? (primary && !has_clustered) : clustered == 1;
    if (ix.clustered && has_clustered)
        fail("Cannot create more than one clustered index on table '" + t.name + "'.");
    for (size_t k = 0; k < cols.size(); ++k) {
        const int c = t.find_column(cols[k]);
        if (c < 0) fail("Column name '" + cols[k] + "' does not exist in the target table.");
        if (primary && t.cols[static_cast<size_t>(c)].nullable) {
            // SQL Server makes primary-key columns NOT NULL when they are not declared NULL.
            t.cols[static_cast<size_t>(c)].nullable = false;
        }
        ix.cols.push_back(c);
        ix.descending.push_back(desc.empty() ? false : desc[k]);
    }
    for (const auto& i : t.indexes)
        if (ci_equal(i.name, ix.name)) fail("There is already an object named '" + ix.name + "' in the database.");
    t.indexes.push_back(std::move(ix));
}

void script_loader::foreign_key_tail(table_def& t, foreign_key fk)
{
    expect("REFERENCES");
    const object_name ref = object();
    fk.ref_table = ref.name;
    fk.ref_owner = ref.owner.empty() ? "dbo" : ref.owner;
    const table_def* target = ci_equal(ref.name, t.name) ? &t : db().find_table(ref.name, ref.owner);
    if (!target)
        fail("Foreign key '" + fk.name + "' references invalid table '" + ref.name + "'.");
    if (at_op('(')) {
        column_list(fk.ref_cols, nullptr);
    } else if (const index_def* pk = target->primary_key()) {
        for (int c : pk->cols) fk.ref_cols.push_back(target->cols[static_cast<size_t>(c)].name);
    }
    if (fk.ref_cols.size() != fk.cols.size())
        fail("Foreign key '" + fk.name + "' has a different number of referencing and referenced columns.");
    for (auto& rc : fk.ref_cols) {
        const int k = target->find_column(rc);
        if (k < 0) fail("Foreign key '" + fk.name + "' references invalid column '" + rc + "'.");
        rc = target->cols[static_cast<size_t>(k)].name;
    }
    while (is_word(peek(), "ON") && (is_word(peek(1), "DELETE") || is_word(peek(1), "UPDATE"))) {
        next();
        const bool del = accept("DELETE");
        if (!del) expect("UPDATE");
        int rule = rule_no_action;
        if (accept("CASCADE")) rule = rule_cascade;
        else if (accept("NO")) expect("ACTION");
        else if (accept("SET")) {
            if (accept("NULL")) rule = rule_set_null;
            else {
                expect("DEFAULT");
                rule = rule_set_default;
            }
        } else fail("expected CASCADE, NO ACTION, SET NULL or SET DEFAULT");
        (del ? fk.delete_rule : fk.update_rule) = rule;
    }
    if (accept("NOT")) {
        expect("FOR");
        expect("REPLICATION");
    }
    for (const auto& f : t.fks)
        if (ci_equal(f.name, fk.name)) fail("There is already an object named '" + fk.name + "' in the database.");
    t.fks.push_back(std::move(fk));
}

namespace {

bool is_builtin(const std::string& f)
{
    static constexpr const char* names[] = {"getdate", "getutcdate", "newid", "newsequentialid", "suser_sname",
                                            "user_name", "host_name", "app_name", "sysdatetime", "current_user",
                                            "suser_name", "db_name"};
    for (const char* n : names)
        if (ci_equal(f, n)) return true;
    return false;
}

// The tokens [b, e) as a money constant ([sign] currency sign [sign] number).
std::optional<literal> money_constant(const std::vector<token>& toks, size_t b, size_t e)
{
    auto sign = [&](size_t k) { return toks[k].kind == tok::op && (toks[k].text == "-" || toks[k].text == "+"); };
    bool negative = false, currency = false;
    size_t k = b;
    if (k < e && sign(k)) negative ^= toks[k++].text == "-";
    if (k < e && toks[k].kind == tok::op && is_currency_sign(toks[k].text)) {
        currency = true;
        ++k;
    }
    if (k < e && sign(k)) negative ^= toks[k++].text == "-";
    if (!currency || k + 1 != e || toks[k].kind != tok::number) return std::nullopt;
    literal l{literal::number, (negative ? "-" : "") + toks[k].text};
    l.currency = true;
    return l;
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

void script_loader::default_clause(table_def& t, column_def& c, std::string cname)
{
    expect("DEFAULT");
    // Capture the expression: a parenthesised group, a signed literal, a call, or one token.
    const size_t b = pos_;
    if (at_op('(')) {
        group_skip();
    } else {
        if (at_op('-') || at_op('+')) next();
        if (peek().kind == tok::op && is_currency_sign(peek().text)) {  // $20.00, -$5, $-5
            next();
            if (at_op('-') || at_op('+')) next();
        }
        const token& v = next();
        if (v.kind == tok::end) fail("DEFAULT needs a value");
        if (v.kind == tok::name || v.kind == tok::qname)  // [schema.]function(args)
            while (at_op('.') && (peek(1).kind == tok::name || peek(1).kind == tok::qname)) next(), next();
        if ((v.kind == tok::name || v.kind == tok::qname) && at_op('(')) group_skip();
    }
    size_t e = pos_;
    // Strip redundant enclosing parentheses.
    auto matching = [&](size_t open) {
        int depth = 0;
        for (size_t k = open; k < e; ++k) {
            if (toks_[k].kind == tok::op && toks_[k].text == "(") ++depth;
            if (toks_[k].kind == tok::op && toks_[k].text == ")" && --depth == 0) return k;
        }
        return e;
    };
    size_t ib = b, ie = e;
    while (ie - ib >= 2 && toks_[ib].text == "(" && toks_[ib].kind == tok::op && matching(ib) == ie - 1) ++ib, --ie;
    const std::string src(batch_.substr(toks_[ib].begin, toks_[ie - 1].end - toks_[ib].begin));
    const size_t n = ie - ib;
    const token& first = toks_[ib];
    std::string stored;
    std::optional<literal> lit;
    const std::optional<literal> money = money_constant(toks_, ib, ie);
    if (money) {
        std::string written;
        for (size_t k = ib; k < ie; ++k) written += toks_[k].text;
        stored = "((" + written + "))";
        lit = money;
    } else if ((n == 1 && first.kind == tok::number) ||
        (n == 2 && first.kind == tok::op && (first.text == "-" || first.text == "+") && toks_[ib + 1].kind == tok::number)) {
        const std::string num = n == 1 ? first.text : (first.text == "-" ? "-" : "") + toks_[ib + 1].text;
        stored = "((" + num + "))";
        lit = literal{literal::number, num};
    } else if (n == 1 && (first.kind == tok::string || first.kind == tok::nstring || first.kind == tok::hex)) {
        stored = "(" + src + ")";
        lit = literal{first.kind == tok::string ? literal::string : first.kind == tok::nstring ? literal::nstring : literal::hex,
                      first.text};
    } else if (n == 1 && is_word(first, "NULL")) {
        stored = "(NULL)";
        lit = literal{};
    } else if (n == 1 && is_word(first, "CURRENT_TIMESTAMP")) {
        stored = "(getdate())";
        c.default_now = true;
    } else if (n == 3 && first.kind == tok::name && is_builtin(first.text) && toks_[ib + 1].text == "(" &&
               toks_[ib + 2].text == ")") {
        stored = "(" + lower(first.text) + "())";
        c.default_now = ci_equal(first.text, "getdate") || ci_equal(first.text, "getutcdate") ||
                        ci_equal(first.text, "sysdatetime");
        c.default_newid = ci_equal(first.text, "newid") || ci_equal(first.text, "newsequentialid");
    } else {
        stored = "(" + src + ")";
        // An expression (a scalar user function, arithmetic, CONVERT, ...):
        // computed on every INSERT that uses it, as SQL Server does.
        static const table_def no_columns;
        try {
            type_desc ty;
            c.default_expr = compile_expression(toks_, ib, ie, no_columns, ty);
        } catch (const compute_error& e) {
            note("default of column '" + c.name + "' is not computed (" + e.what() + "): NULL is used");
        }
    }
    if (lit) {
        std::string err;
        // As on SQL Server, a constant that does not fit the column (too long
        // a string) is accepted here; an INSERT that uses it fails.
        auto v = convert_literal(*lit, c.type, order_, err);
        if (v)
            c.default_value = std::move(*v);
        else if (err == "String or binary data would be truncated.")
            c.default_error = err;
        else
            fail("default of column '" + c.name + "': " + err);
    }
    c.default_text = stored;
    c.default_name = cname.empty() ? generated_name("DF", t, c.name) : cname;
}

void script_loader::check_clause(table_def& t, std::string cname, const std::string& column, bool trusted)
{
    expect("CHECK");
    if (accept("NOT")) {
        expect("FOR");
        expect("REPLICATION");
    }
    if (!at_op('(')) fail("CHECK needs a condition in parentheses");
    const size_t b = pos_;
    group_skip();
    check_def c;
    c.name = cname.empty() ? generated_name("CK", t, column) : cname;
    // Stored as written, inside its parentheses: "([Qty]>(0))" on SQL
    // Server, "([Qty] > 0)" here.
    c.definition = std::string(batch_.substr(toks_[b].begin, toks_[pos_ - 1].end - toks_[b].begin));
    c.not_trusted = !trusted;
    for (const auto& k : t.checks)
        if (ci_equal(k.name, c.name)) fail("There is already an object named '" + c.name + "' in the database.");
    t.checks.push_back(std::move(c));
}

void script_loader::computed_expression(const table_def& t, column_def& c)
{
    // The expression runs to the first ',' or ')' outside parentheses, or
    // to PERSISTED or a constraint.
    const size_t b = pos_;
    int depth = 0;
    for (;; next()) {
        const token& k = peek();
        if (k.kind == tok::end) break;
        if (k.kind == tok::op && k.text == "(") ++depth;
        if (k.kind == tok::op && k.text == ")" && depth-- == 0) break;
        if (depth > 0) continue;
        if (k.kind == tok::op && k.text == ",") break;
        if (is_word(k, "PERSISTED") || is_word(k, "CONSTRAINT") || is_word(k, "PRIMARY") || is_word(k, "UNIQUE") ||
            is_word(k, "CHECK") || is_word(k, "NOT") || is_word(k, "NULL") || is_word(k, "REFERENCES") ||
            is_word(k, "FOREIGN"))
            break;
    }
    if (pos_ == b) fail("computed column '" + c.name + "' needs an expression");
    try {
        c.computed_expr = compile_expression(toks_, b, pos_, t, c.type);
    } catch (const compute_error& e) {
        fail("computed column '" + c.name + "': " + e.what());
    }
    std::string text(batch_.substr(toks_[b].begin, toks_[pos_ - 1].end - toks_[b].begin));
    const bool enclosed = toks_[b].kind == tok::op && toks_[b].text == "(" && toks_[pos_ - 1].text == ")";
    c.computed = enclosed ? text : "(" + text + ")";
}

void script_loader::column_definition(table_def& t)
{
    column_def c;
    c.name = name();
    bool udt_nullable = true, has_udt = false;
    if (accept("AS")) {
        computed_expression(t, c);
    } else {
        c.type = *parse_type(udt_nullable, has_udt);
    }
    c.nullable = has_udt ? udt_nullable : true;
    if (c.type.t == sql_type::timestamp) c.nullable = false;
    if (t.find_column(c.name) >= 0) fail("Column names in each table must be unique. Column name '" + c.name + "' is specified more than once.");
    std::vector<std::function<void()>> after;  // constraints needing the column in place
    std::string cname;
    for (;;) {
        if (accept("COLLATE")) {
            c.collation = name();
        } else if (accept("NULL")) {
            c.nullable = true;
        } else if (is_word(peek(), "NOT") && is_word(peek(1), "NULL")) {
            next();
            next();
            c.nullable = false;
        } else if (is_word(peek(), "NOT") && is_word(peek(1), "FOR")) {
            next();
            expect("FOR");
            expect("REPLICATION");
        } else if (accept("IDENTITY")) {
            for (const auto& other : t.cols)
                if (other.identity)
                    fail("Multiple identity columns specified for table '" + t.name +
                         "'. Only one identity column per table is allowed.");
            c.identity = true;
            c.nullable = false;
            if (accept_op('(')) {
                literal s = value_literal();
                expect_op(',');
                literal i = value_literal();
                expect_op(')');
                c.seed = std::stoll(s.text);
                c.increment = std::stoll(i.text);
            }
        } else if (accept("ROWGUIDCOL")) {
        } else if (!c.computed.empty() && accept("PERSISTED")) {
            c.persisted = true;
        } else if (accept("CONSTRAINT")) {
            cname = name();
            continue;
        } else if (is_word(peek(), "DEFAULT")) {
            default_clause(t, c, cname);
        } else if (is_word(peek(), "PRIMARY") || is_word(peek(), "UNIQUE")) {
            const bool primary = accept("PRIMARY");
            if (primary) expect("KEY");
            else expect("UNIQUE");
            int clustered = -1;
            if (accept("CLUSTERED")) clustered = 1;
            else if (accept("NONCLUSTERED")) clustered = 0;
            index_options();
            after.push_back([this, &t, cname, primary, clustered, col = c.name]() {
                key_constraint(t, cname, primary, {col}, {}, clustered);
            });
        } else if (is_word(peek(), "FOREIGN") || is_word(peek(), "REFERENCES")) {
            if (accept("FOREIGN")) expect("KEY");
            foreign_key fk;
            fk.name = cname.empty() ? generated_name("FK", t, c.name) : cname;
            fk.cols.push_back(static_cast<int>(t.cols.size()));
            foreign_key_tail(t, fk);
        } else if (is_word(peek(), "CHECK")) {
            check_clause(t, cname, c.name);
        } else {
            break;
        }
        cname.clear();
    }
    if (c.collation.empty() && (is_text_kind(c.type.t) || is_unicode_kind(c.type.t))) c.collation = db().collation;
    t.cols.push_back(std::move(c));
    for (auto& f : after) f();
}

void script_loader::table_constraint(table_def& t, std::string cname)
{
    if (is_word(peek(), "PRIMARY") || is_word(peek(), "UNIQUE")) {
        const bool primary = accept("PRIMARY");
        if (primary) expect("KEY");
        else expect("UNIQUE");
        int clustered = -1;
        if (accept("CLUSTERED")) clustered = 1;
        else if (accept("NONCLUSTERED")) clustered = 0;
        std::vector<std::string> cols;
        std::vector<bool> desc;
        column_list(cols, &desc);
        index_options();
        key_constraint(t, cname, primary, cols, desc, clustered);
    } else if (accept("FOREIGN")) {
        expect("KEY");
        std::vector<std::string> cols;
        column_list(cols, nullptr);
        foreign_key fk;
        fk.name = cname.empty() ? generated_name("FK", t, cols[0]) : cname;
        for (const auto& c : cols) {
            const int k = t.find_column(c);
            if (k < 0) fail("Foreign key '" + fk.name + "' references invalid column '" + c + "' in referencing table '" + t.name + "'.");
            fk.cols.push_back(k);
        }
        foreign_key_tail(t, fk);
    } else if (is_word(peek(), "CHECK")) {
        check_clause(t, cname, "");
    } else if (is_word(peek(), "DEFAULT")) {
        // ALTER TABLE ... ADD CONSTRAINT DF DEFAULT (expr) FOR col
        const size_t save = pos_;
        column_def probe;  // a first pass finds the column after FOR
        probe.type = *make_type("varchar", {"8000"});
        default_clause(t, probe, cname);
        expect("FOR");
        const std::string col = name();
        const int k = t.find_column(col);
        if (k < 0) fail("Invalid column name '" + col + "'.");
        pos_ = save;
        column_def& c = t.cols[static_cast<size_t>(k)];
        if (c.default_text) fail("Column already has a DEFAULT bound to it.");
        default_clause(t, c, cname);
        expect("FOR");
        name();
    } else {
        fail("expected a constraint near '" + peek().text + "'");
    }
}

void script_loader::create_table()
{
    expect("TABLE");
    const object_name n = object();
    if (db().find_table(n.name, n.owner.empty() ? "dbo" : n.owner))
        fail("There is already an object named '" + n.name + "' in the database.");
    auto t = std::make_unique<table_def>();
    t->name = n.name;
    if (!n.owner.empty()) t->owner = n.owner;
    expect_op('(');
    do {
        if (at_op(')')) break;  // trailing comma
        if (accept("CONSTRAINT")) {
            table_constraint(*t, name());
        } else if (is_word(peek(), "PRIMARY") || is_word(peek(), "UNIQUE") || is_word(peek(), "FOREIGN") ||
                   is_word(peek(), "CHECK")) {
            table_constraint(*t, "");
        } else {
            column_definition(*t);
        }
    } while (accept_op(','));
    expect_op(')');
    index_options();
    t->object_id = db().new_object_id();
    db().tables.push_back(std::move(t));
}

void script_loader::create_index(bool unique, int clustered)
{
    expect("INDEX");
    const std::string iname = name();
    expect("ON");
    table_def& t = table_of(object());
    std::vector<std::string> cols;
    std::vector<bool> desc;
    column_list(cols, &desc);
    if (accept("INCLUDE")) group_skip();
    index_options();
    index_def ix;
    ix.name = iname;
    ix.unique = unique;
    ix.clustered = clustered == 1;
    for (const auto& i : t.indexes) {
        if (ci_equal(i.name, iname))
            fail("The operation failed because an index or statistics with name '" + iname + "' already exists on table '" + t.name + "'.");
        if (i.clustered && ix.clustered) fail("Cannot create more than one clustered index on table '" + t.name + "'.");
    }
    for (size_t k = 0; k < cols.size(); ++k) {
        const int c = t.find_column(cols[k]);
        if (c < 0) fail("Column name '" + cols[k] + "' does not exist in the target table or view.");
        ix.cols.push_back(c);
        ix.descending.push_back(desc[k]);
    }
    t.indexes.push_back(std::move(ix));
}

void script_loader::alter_table()
{
    expect("ALTER");
    if (!accept("TABLE")) skip("not supported");
    table_def& t = table_of(object());
    bool trusted = true, checked = false;
    if (accept("WITH")) {
        checked = accept("CHECK");
        if (!checked) {
            expect("NOCHECK");
            trusted = false;
        }
    }
    if (is_word(peek(), "NOCHECK") || is_word(peek(), "CHECK")) {
        // Disabling a CHECK constraint leaves it untrusted; enabling it
        // trusts it again only WITH CHECK (which checks the rows).
        const bool disable = is_word(next(), "NOCHECK");
        expect("CONSTRAINT");
        do {
            const std::string cname = name();
            for (check_def& c : t.checks)
                if (ci_equal(cname, "ALL") || ci_equal(c.name, cname)) {
                    c.disabled = disable;
                    c.not_trusted = disable || (c.not_trusted && !checked);
                }
        } while (accept_op(','));
        return;
    }
    if (!accept("ADD")) skip("not supported");
    do {
        if (accept("CONSTRAINT")) {
            const std::string cname = name();
            if (is_word(peek(), "CHECK")) {
                check_clause(t, cname, "", trusted);
                continue;
            }
            table_constraint(t, cname);
        } else if (is_word(peek(), "PRIMARY") || is_word(peek(), "UNIQUE") || is_word(peek(), "FOREIGN") ||
                   is_word(peek(), "CHECK") || is_word(peek(), "DEFAULT")) {
            table_constraint(t, "");
        } else {
            add_column(t);
        }
    } while (accept_op(','));
}

} // namespace tds
