// T-SQL script loader: batches, statement dispatch, SET/USE, INSERT and
// type definitions (see tds_script.h; the table DDL is in tds_script_ddl.cpp).
#include "tds_script.h"

#include "tds_compute.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>

#include "tds_text.h"
#include "tds_sysviews.h"

namespace tds {

script_loader::script_loader(catalog& cat, std::string file, std::string db_name, load_options options)
    : cat_(cat), file_(std::move(file)), forced_db_(std::move(db_name)), options_(std::move(options))
{
    if (!forced_db_.empty()) current_ = &cat_.get_or_create(forced_db_);
}

namespace {

std::string base_name(const std::string& path)
{
    std::string b = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = b.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? b : b.substr(0, dot);
}

// Errors that end their batch on SQL Server (syntax, conversion); the others
// end only their statement.
bool ends_batch(const std::string& message)
{
    static constexpr const char* batch_errors[] = {"expected ", "missing ", "unterminated", "Incorrect syntax",
                                                   "too many name parts", "Conversion failed", "Must declare",
                                                   "bad type argument", "is not a valid", "needs a value"};
    for (const char* e : batch_errors)
        if (message.find(e) != std::string::npos) return true;
    return false;
}

} // namespace

void script_loader::run_batch(std::string_view text, int first_line)
{
    batch_ = text;
    batch_line_ = first_line;
    variables_.clear();  // variables live for one batch
    try {
        toks_ = tokenize(text, quoted_identifier_);
    } catch (const lex_error& e) {
        report_error(first_line + e.line - 1, e.message);
        return;
    }
    pos_ = 0;
    run_tokens();
}

void script_loader::run_tokens()
{
    while (peek().kind != tok::end) {
        stmt_start_ = pos_;
        try {
            statement();
        } catch (const statement_skipped&) {
        } catch (const statement_error& e) {
            report_error(e.line, e.message);
            if (e.batch) {
                pos_ = toks_.size() - 1;
                return;
            }
            pos_ = stmt_start_;
            skip_rest();
        }
    }
}

void script_loader::report_error(int line, const std::string& message)
{
    const std::string where = file_ + ":" + std::to_string(line) + ": ";
    if (options_.stop_on_error) throw script_error(where + message);
    ++summary_.errors;
    std::cerr << where << message << "\n";
}

void script_loader::fail_at(const token& t, const std::string& reason) const
{
    throw statement_error{batch_line_ + t.line - 1, reason, ends_batch(reason)};
}

void script_loader::fail(const std::string& reason) const { fail_at(peek(), reason); }

void script_loader::fail_batch(const std::string& reason) const
{
    throw statement_error{batch_line_ + peek().line - 1, reason, true};
}

std::string script_loader::snippet(size_t from) const
{
    const token& t = toks_[from];
    std::string out;
    for (size_t k = t.begin; k < batch_.size() && out.size() < 60; ++k) {
        const char c = batch_[k];
        if (c == '\n' || c == '\r') break;  // the first line only
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void script_loader::note(const std::string& what) const
{
    std::cerr << file_ << ":" << (batch_line_ + toks_[stmt_start_].line - 1) << ": " << what << ": "
              << snippet(stmt_start_) << "\n";
}

void script_loader::skip(const char* why)
{
    note(std::string("skipped (") + why + ")");
    ++summary_.skipped;
    pos_ = stmt_start_;
    skip_rest();
    throw statement_skipped{};
}

void script_loader::accepted(const char* what)
{
    note(std::string("accepted without effect (") + what + ")");
    pos_ = stmt_start_;
    skip_rest();
}

std::string script_loader::text_from(size_t tok_index) const
{
    std::string_view rest = batch_.substr(toks_[tok_index].begin);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
    return std::string(rest);
}

namespace {

constexpr const char* statement_starts[] = {
    "SET", "USE", "CREATE", "ALTER", "INSERT", "EXEC", "EXECUTE", "IF", "DROP", "PRINT", "DECLARE", "SELECT",
    "GRANT", "DENY", "REVOKE", "UPDATE", "DELETE", "BEGIN", "COMMIT", "ROLLBACK", "DBCC", "CHECKPOINT", "TRUNCATE",
    "RAISERROR", "RETURN", "WHILE", "BULK", "MERGE", "THROW", "WAITFOR", "RECONFIGURE", "OPEN", "CLOSE", "FETCH",
    "DEALLOCATE", "SAVE", "GOTO", "BACKUP", "RESTORE", "ENABLE", "DISABLE"};

} // namespace

bool begins_statement(const token& t)
{
    if (t.kind != tok::name) return false;
    for (const char* w : statement_starts)
        if (is_word(t, w)) return true;
    return false;
}

namespace {

bool is_module_word(const token& t)
{
    return is_word(t, "VIEW") || is_word(t, "PROCEDURE") || is_word(t, "PROC") || is_word(t, "FUNCTION") ||
           is_word(t, "TRIGGER");
}

} // namespace

// T-SQL needs no terminator, so a statement ends at ';' or where the next
// one begins: a statement word at depth 0 that is not part of this one
// (INSERT ... SELECT, UPDATE ... SET, ON DELETE, UNION SELECT, IF's body).
void script_loader::skip_rest()
{
    pos_ = stmt_start_;
    const token first = peek();
    // Views, procedures, functions and triggers take the rest of their batch.
    size_t k = 1;
    if (is_word(peek(k), "OR") && is_word(peek(k + 1), "ALTER")) k += 2;
    if ((is_word(first, "CREATE") || is_word(first, "ALTER")) && is_module_word(peek(k))) {
        pos_ = toks_.size() - 1;
        return;
    }
    const std::string lead = upper(first.text);
    next();
    if (lead == "MERGE") {  // MERGE must end with ';'
        while (peek().kind != tok::end && !at_op(';')) next();
        accept_op(';');
        return;
    }
    int depth = 0, block = lead == "BEGIN" && !is_word(peek(), "TRAN") && !is_word(peek(), "TRANSACTION") &&
                                  !is_word(peek(), "DISTRIBUTED")
                              ? 1
                              : 0;
    // Statement words this one may contain once: INSERT ... SELECT/EXEC,
    // UPDATE/ALTER ... SET, BULK INSERT, WITH ... SELECT, IF's body.
    std::vector<std::string> inner_words;
    int inner = 0;
    if (lead == "INSERT") inner_words = {"SELECT", "EXEC", "EXECUTE"};
    else if (lead == "UPDATE" || lead == "ALTER") inner_words = {"SET"};
    else if (lead == "BULK") inner_words = {"INSERT"};
    else if (lead == "WITH") inner_words = {"SELECT", "INSERT", "UPDATE", "DELETE", "MERGE"};
    if (!inner_words.empty() || lead == "IF" || lead == "WHILE") inner = 1;
    const auto inner_word = [&](const token& t) {
        if (lead == "IF" || lead == "WHILE") return true;
        for (const auto& w : inner_words)
            if (is_word(t, w)) return true;
        return false;
    };
    bool before_on = lead == "GRANT" || lead == "DENY" || lead == "REVOKE";
    const token* prev = &first;
    while (peek().kind != tok::end) {
        const token& t = peek();
        if (t.kind == tok::op && t.text == "(") ++depth;
        if (t.kind == tok::op && t.text == ")") --depth;
        if (depth <= 0 && block == 0) {
            if (at_op(';')) {
                next();
                return;
            }
            if (is_word(t, "ELSE") && (lead == "IF")) inner = 1;
            if (is_word(t, "ON")) before_on = false;
            if (begins_statement(t)) {
                const bool continues = before_on || is_word(*prev, "UNION") || is_word(*prev, "ALL") ||
                                       is_word(*prev, "EXCEPT") || is_word(*prev, "INTERSECT") ||
                                       is_word(*prev, "ON") || is_word(*prev, "FOR") || is_word(*prev, "AS") ||
                                       is_word(*prev, "NOT");
                if (!continues && (inner == 0 || !inner_word(t))) return;
                if (!continues) --inner;
            }
        }
        if (is_word(t, "CASE") || (is_word(t, "BEGIN") && !is_word(peek(1), "TRAN") && !is_word(peek(1), "TRANSACTION") &&
                                   !is_word(peek(1), "DISTRIBUTED")))
            ++block;
        else if (is_word(t, "END") && block > 0)
            --block;
        prev = &t;
        next();
    }
}

const token& script_loader::peek(size_t ahead) const
{
    const size_t k = pos_ + ahead;
    return k < toks_.size() ? toks_[k] : toks_.back();
}

const token& script_loader::next()
{
    const token& t = peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
}

bool script_loader::accept(std::string_view word)
{
    if (!is_word(peek(), word)) return false;
    next();
    return true;
}

void script_loader::expect(std::string_view word)
{
    if (!accept(word)) fail("expected " + upper(word) + " near '" + peek().text + "'");
}

bool script_loader::at_op_after(size_t ahead, char op) const
{
    const token& t = peek(ahead);
    return t.kind == tok::op && t.text.size() == 1 && t.text[0] == op;
}

bool script_loader::at_op(char op) const { return peek().kind == tok::op && peek().text.size() == 1 && peek().text[0] == op; }

bool script_loader::accept_op(char op)
{
    if (!at_op(op)) return false;
    next();
    return true;
}

void script_loader::expect_op(char op)
{
    if (!accept_op(op)) fail(std::string("expected '") + op + "' near '" + peek().text + "'");
}

bool script_loader::at_statement_end() const
{
    static constexpr const char* starts[] = {"SET", "USE", "CREATE", "ALTER", "INSERT", "EXEC", "EXECUTE", "IF",
                                             "DROP", "PRINT", "DECLARE", "SELECT", "GRANT", "UPDATE", "DELETE",
                                             "BEGIN", "COMMIT", "ROLLBACK", "DBCC", "CHECKPOINT"};
    if (peek().kind == tok::end || at_op(';')) return true;
    for (const char* w : starts)
        if (is_word(peek(), w)) return true;
    return false;
}

std::string script_loader::name()
{
    const token& t = peek();
    if (t.kind != tok::name && t.kind != tok::qname) fail("expected a name near '" + t.text + "'");
    return next().text;
}

script_loader::object_name script_loader::object()
{
    std::vector<std::string> parts{name()};
    while (at_op('.')) {
        next();
        if (at_op('.')) {
            parts.emplace_back();
            continue;
        }
        parts.push_back(name());
    }
    if (parts.size() > 3) fail("too many name parts");
    object_name n;
    n.name = parts.back();
    if (parts.size() >= 2) n.owner = parts[parts.size() - 2];
    if (parts.size() == 3) n.db = parts[0];
    return n;
}

std::vector<std::string> script_loader::group_skip()
{
    std::vector<std::string> words;
    expect_op('(');
    int depth = 1;
    while (depth > 0) {
        const token& t = next();
        if (t.kind == tok::end) fail("missing ')'");
        if (t.kind == tok::op && t.text == "(") ++depth;
        if (t.kind == tok::op && t.text == ")") --depth;
        if (depth > 0) words.push_back(t.text);
    }
    return words;
}

database_def& script_loader::db()
{
    if (!current_) current_ = &cat_.get_or_create(base_name(file_));
    return *current_;
}

table_def& script_loader::table_of(const object_name& n)
{
    database_def* d = &db();
    if (!n.db.empty() && forced_db_.empty()) {
        d = cat_.find(n.db);
        if (!d) fail("Database '" + n.db + "' does not exist.");
    }
    table_def* t = d->find_table(n.name, n.owner);
    if (!t) fail("Invalid object name '" + (n.owner.empty() ? n.name : n.owner + "." + n.name) + "'.");
    return *t;
}

void script_loader::statement()
{
    stmt_start_ = pos_;
    const token& t = peek();
    if (accept_op(';')) return;
    if (noexec_ && !(is_word(t, "SET") && is_word(peek(1), "NOEXEC"))) {  // read, not run
        skip_rest();
        return;
    }
    if (is_word(t, "SET")) {
        if (peek(1).kind == tok::variable) set_variable();
        else set_statement();
    } else if (is_word(t, "USE")) use_statement();
    else if (is_word(t, "CREATE")) create_statement();
    else if (is_word(t, "ALTER")) alter_table();
    else if (is_word(t, "INSERT")) insert_statement();
    else if (is_word(t, "UPDATE")) update_statement();
    else if (is_word(t, "BULK")) bulk_insert();
    else if (is_word(t, "DROP")) drop_statement();
    else if (is_word(t, "DECLARE")) declare_statement();
    else if (is_word(t, "SELECT")) select_statement();
    else if (is_word(t, "IF")) if_statement();
    else if (is_word(t, "PRINT")) print_statement();
    else if (is_word(t, "RETURN") && in_function_ > 0) {
        next();
        const size_t end = expression_end(pos_);
        type_desc type;
        throw function_return{expression_value(pos_, end, &function_type_, type)};
    }
    else if (is_word(t, "RAISERROR")) raiserror_statement();
    else if (is_word(t, "BEGIN") && (is_word(peek(1), "TRAN") || is_word(peek(1), "TRANSACTION"))) begin_transaction();
    else if (is_word(t, "BEGIN") && !is_word(peek(1), "TRY") && !is_word(peek(1), "CATCH") &&
             !is_word(peek(1), "DISTRIBUTED")) block_statement();
    else if (is_word(t, "COMMIT")) end_transaction(true);
    else if (is_word(t, "ROLLBACK")) end_transaction(false);
    else if (is_word(t, "EXEC") || is_word(t, "EXECUTE") || (is_word(t, "sp_addtype") && pos_ == 0) ||
             (is_word(t, "sp_addextendedproperty") && pos_ == 0) || (is_word(t, "sp_executesql") && pos_ == 0))
        exec_statement();
    else if (is_word(t, "GRANT") || is_word(t, "DENY") || is_word(t, "REVOKE")) accepted("permissions");
    else skip("not supported");
    accept_op(';');
}

void script_loader::set_statement()
{
    expect("SET");
    const std::string option = name();
    if (ci_equal(option, "NOEXEC")) {
        noexec_ = accept("ON");
        if (!noexec_) expect("OFF");
        return;
    }
    if (ci_equal(option, "DATEFORMAT")) {
        const token& v = next();
        auto o = parse_date_order(v.text);
        if (!o) fail_at(v, "'" + v.text + "' is not a valid date order");
        order_ = *o;
        return;
    }
    if (ci_equal(option, "IDENTITY_INSERT")) {
        table_def& t = table_of(object());
        const bool on = accept("ON");
        if (!on) expect("OFF");
        bool has_identity = false;
        for (const auto& c : t.cols) has_identity |= c.identity;
        if (!has_identity)
            fail("Table '" + t.name + "' does not have the identity property. Cannot perform SET operation.");
        if (on) identity_insert_ = &t;
        else if (identity_insert_ == &t) identity_insert_ = nullptr;
        return;
    }
    while (accept_op(',')) name();  // SET ANSI_NULLS, ANSI_PADDING ON
    const token& v = next();
    if (v.kind == tok::end) fail("SET " + option + " needs a value");
    if (ci_equal(option, "QUOTED_IDENTIFIER")) quoted_identifier_ = is_word(v, "ON");
}

void script_loader::use_statement()
{
    expect("USE");
    const std::string n = name();
    if (forced_db_.empty()) current_ = &cat_.get_or_create(n);
}

void script_loader::create_statement()
{
    expect("CREATE");
    if (is_word(peek(), "TABLE")) return create_table();
    if (is_word(peek(), "DATABASE")) return create_database();
    if (is_word(peek(), "TYPE")) return create_type();
    bool unique = false;
    int clustered = -1;
    size_t save = pos_;
    unique = accept("UNIQUE");
    if (accept("CLUSTERED")) clustered = 1;
    else if (accept("NONCLUSTERED")) clustered = 0;
    if (is_word(peek(), "INDEX")) return create_index(unique, clustered);
    pos_ = save;
    if (is_word(peek(), "OR") && is_word(peek(1), "ALTER")) {
        next();
        next();
    }
    if (is_module_word(peek())) return create_module(upper(peek().text));
    if (is_word(peek(), "SCHEMA")) return create_schema();
    if (is_word(peek(), "SEQUENCE")) return create_sequence();
    if (is_word(peek(), "SYNONYM")) return create_synonym();
    if (is_word(peek(), "XML") && is_word(peek(1), "SCHEMA")) return create_xml_schema_collection();
    if (is_word(peek(), "FULLTEXT")) return accepted("full-text search");
    if (is_word(peek(), "SECURITY") && is_word(peek(1), "POLICY")) return accepted("row-level security");
    if (is_word(peek(), "STATISTICS")) return accepted("statistics");
    skip("not supported");
}

void script_loader::create_type()
{
    expect("TYPE");
    const object_name n = object();
    expect("FROM");
    bool udt_null = true, has_udt = false;
    auto t = parse_type(udt_null, has_udt);
    if (!t) fail("unknown base type");
    bool nullable = true;
    if (accept("NOT")) {
        expect("NULL");
        nullable = false;
    } else {
        accept("NULL");
    }
    t->udt = n.name;
    db().user_types.push_back(user_type{n.name, *t, nullable});
}

void script_loader::add_type_proc()
{
    next();  // sp_addtype
    std::vector<std::string> args;
    while (!at_statement_end() || args.empty()) {
        if (peek().kind == tok::variable) {
            next();
            expect_op('=');
        }
        const token& v = next();
        if (v.kind == tok::end) break;
        args.push_back(v.text);
        if (!accept_op(',')) break;
    }
    if (args.size() < 2) fail("sp_addtype needs a name and a base type");
    std::vector<token> tt;
    try {
        tt = tokenize(args[1]);
    } catch (const lex_error& e) {
        fail("bad base type '" + args[1] + "'");
    }
    std::vector<std::string> targs;
    for (size_t k = 2; k + 1 < tt.size(); ++k)
        if (tt[k].kind == tok::number || tt[k].kind == tok::name) targs.push_back(tt[k].text);
    auto t = make_type(tt[0].text, targs);
    if (!t) fail("unknown base type '" + args[1] + "'");
    bool nullable = true;
    if (args.size() > 2) {
        const std::string n = upper(args[2]);
        nullable = !(n == "NOT NULL" || n == "NONULL");
    }
    t->udt = args[0];
    db().user_types.push_back(user_type{args[0], *t, nullable});
}

literal script_loader::value_literal()
{
    literal l;
    if (accept_op('(')) {
        l = value_literal();
        expect_op(')');
        return l;
    }
    std::string sign;
    if (at_op('-') || at_op('+')) sign = next().text;
    if (peek().kind == tok::op && is_currency_sign(peek().text)) {  // $12.50, -$5, $-5
        next();
        l.currency = true;
        if (sign.empty() && (at_op('-') || at_op('+'))) sign = next().text;
        if (peek().kind != tok::number) throw not_literal{};
    }
    const token& t = peek();
    switch (t.kind) {
    case tok::number: l.kind = literal::number; l.text = (sign == "-" ? "-" : "") + t.text; break;
    case tok::string: l.kind = literal::string; l.text = t.text; break;
    case tok::nstring: l.kind = literal::nstring; l.text = t.text; break;
    case tok::hex: l.kind = literal::hex; l.text = t.text; break;
    default:
        if (is_word(t, "NULL")) {
            l.kind = literal::null;
            break;
        }
        if (is_word(t, "CAST") && sign.empty() && !l.currency && peek(1).kind == tok::op && peek(1).text == "(") {
            // CAST(N'...' AS type), as generated scripts write values: the
            // literal converts to the column's type (the CAST's own type is
            // not applied first).
            next();
            next();
            l = value_literal();
            expect("AS");
            bool udt_nullable = true, has_udt = false;
            parse_type(udt_nullable, has_udt);
            expect_op(')');
            if (peek().kind == tok::op && peek().text != "," && peek().text != ")") throw not_literal{};
            return l;
        }
        if (t.kind == tok::name && at_op_after(1, ':') && at_op_after(2, ':')) return spatial_constructor();
        throw not_literal{};
    }
    if (!sign.empty() && l.kind != literal::number) throw not_literal{};
    // A literal followed by an operator is the start of an expression.
    if (peek(1).kind == tok::op && peek(1).text != "," && peek(1).text != ")") throw not_literal{};
    next();
    return l;
}

literal script_loader::spatial_constructor()
{
    // geography::STGeomFromText('POINT(x y)', srid), STPointFromText, and
    // geography::Point(lat, long, srid) / geometry::Point(x, y, srid).
    const token at = peek();
    const std::string type = next().text;
    next();
    next();
    const std::string method = name();
    const std::string what = type + "::" + method;
    const bool geography = ci_equal(type, "geography");
    const bool from_text = ci_equal(method, "STGeomFromText") || ci_equal(method, "STPointFromText");
    if ((!geography && !ci_equal(type, "geometry")) || (!from_text && !ci_equal(method, "Point")))
        fail_at(at, what + " is not supported here: give the value as a 0x... binary literal");
    std::vector<literal> args;
    expect_op('(');
    do args.push_back(value_literal());
    while (accept_op(','));
    expect_op(')');
    const size_t want = from_text ? 2 : 3;
    bool shape_ok = args.size() == want;
    for (size_t k = 0; shape_ok && k < args.size(); ++k) {
        const bool text = args[k].kind == literal::string || args[k].kind == literal::nstring;
        shape_ok = from_text && k == 0 ? text : args[k].kind == literal::number && !args[k].currency;
    }
    if (!shape_ok) fail_at(at, what + ": expected " + (from_text ? "a text and an SRID" : "two coordinates and an SRID"));
    double a = 0, b = 0;
    if (from_text) {
        double x = 0, y = 0;
        if (!parse_wkt_point(args[0].text, x, y))
            fail_at(at, what + " of '" + args[0].text + "': only POINT (x y) is built here; give other shapes as a 0x... binary literal");
        a = geography ? y : x;  // geography stores latitude first; its text gives longitude first
        b = geography ? x : y;
    } else {
        a = std::strtod(args[0].text.c_str(), nullptr);
        b = std::strtod(args[1].text.c_str(), nullptr);
    }
    std::string error;
    literal l{literal::hex, spatial_point_hex(geography, a, b, static_cast<int32_t>(std::strtol(args.back().text.c_str(), nullptr, 10)), error)};
    if (!error.empty()) fail_at(at, what + ": " + error);
    return l;
}

namespace {

cell now_cell(const type_desc& t)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&tt, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    cell c;
    c.null = false;
    c.i = days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
    const int64_t secs = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (t.t == sql_type::datetime) c.j = secs * 300 + ms * 3 / 10;
    else if (t.t == sql_type::smalldatetime) c.j = secs / 60;
    else {
        int64_t per = 1;
        for (int k = 0; k < t.scale; ++k) per *= 10;
        c.j = secs * per + ms * per / 1000;
    }
    return c;
}

cell newid_cell()
{
    static std::mt19937_64 rng(std::random_device{}());
    cell c;
    c.null = false;
    c.s.resize(16);
    for (auto& b : c.s) b = static_cast<char>(rng());
    c.s[7] = static_cast<char>((c.s[7] & 0x0F) | 0x40);
    return c;
}

} // namespace

void script_loader::insert_statement()
{
    expect("INSERT");
    accept("INTO");
    const object_name on = object();
    table_def& t = table_of(on);
    std::vector<int> targets;
    if (at_op('(')) {
        std::vector<std::string> cols;
        column_list(cols, nullptr);
        for (const auto& c : cols) {
            const int k = t.find_column(c);
            if (k < 0) fail("Invalid column name '" + c + "'.");
            if (!t.cols[static_cast<size_t>(k)].computed.empty())
                fail("The column \"" + c + "\" cannot be modified because it is either a computed column or is the result of a UNION operator.");
            targets.push_back(k);
        }
    } else {
        if (identity_insert_ == &t)
            fail("An explicit value for the identity column in table '" + t.name +
                 "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
        for (size_t k = 0; k < t.cols.size(); ++k)
            if (!t.cols[k].identity && t.cols[k].type.t != sql_type::timestamp && t.cols[k].computed.empty())
                targets.push_back(static_cast<int>(k));
    }
    if (is_word(peek(), "SELECT")) return insert_select(t, targets);
    if (accept("DEFAULT")) {
        expect("VALUES");
        targets.clear();
    } else if (!accept("VALUES")) {
        skip("INSERT without VALUES or SELECT");
    }
    // The statement's rows arrive together or not at all.
    std::vector<row> pending;
    do {
        std::vector<std::optional<cell>> vals;  // nullopt = DEFAULT
        const token open = peek();                  // errors of this row name its line
        if (!targets.empty() || at_op('(')) {
            expect_op('(');
            do {
                const size_t k = vals.size();
                const column_def* col = k < targets.size() ? &t.cols[static_cast<size_t>(targets[k])] : nullptr;
                bool is_default = false;
                cell v = col ? literal_or_expression(*col, open, is_default) : cell{};
                if (!col) literal_or_expression(t.cols[0], open, is_default);  // too many values: read, then refused
                if (is_default) vals.emplace_back();
                else vals.emplace_back(std::move(v));
            } while (accept_op(','));
            expect_op(')');
            if (vals.size() != targets.size())
                fail_at(open, vals.size() > targets.size()
                                  ? "There are more columns in the INSERT statement than values specified in the VALUES clause."
                                  : "There are fewer columns in the INSERT statement than values specified in the VALUES clause.");
        }
        pending.push_back(build_row(t, targets, vals, open));
    } while (accept_op(','));
    for (auto& r : pending) t.rows.push_back(std::move(r));
    rowcount_ = static_cast<int64_t>(pending.size());
}

cell script_loader::literal_or_expression(const column_def& c, const token& at, bool& is_default)
{
    is_default = false;
    if (accept("DEFAULT")) {
        is_default = true;
        return cell{};
    }
    const size_t save = pos_;
    try {
        literal lit = value_literal();
        std::string err;
        auto v = convert_literal(lit, c.type, order_, err);
        if (!v) fail_at(at, err + " (column " + c.name + ")");
        return std::move(*v);
    } catch (const not_literal&) {
        pos_ = save;
    }
    const size_t end = expression_end(pos_);
    type_desc type;
    cell v = expression_value(pos_, end, &c.type, type);
    pos_ = end;
    return v;
}

row script_loader::build_row(table_def& t, const std::vector<int>& targets, std::vector<std::optional<cell>>& vals,
                             const token& open)
{
    row r(t.cols.size());
    std::vector<bool> given(t.cols.size(), false);
    for (size_t k = 0; k < targets.size() && k < vals.size(); ++k) {
        const int ci = targets[k];
        const column_def& c = t.cols[static_cast<size_t>(ci)];
        if (given[static_cast<size_t>(ci)]) fail_at(open, "Column name '" + c.name + "' appears more than once.");
        if (!vals[k]) continue;  // DEFAULT
        given[static_cast<size_t>(ci)] = true;
        if (c.identity && identity_insert_ != &t)
            fail_at(open, "Cannot insert explicit value for identity column in table '" + t.name +
                              "' when IDENTITY_INSERT is set to OFF.");
        r[static_cast<size_t>(ci)] = std::move(*vals[k]);
    }
    for (size_t k = 0; k < t.cols.size(); ++k) {
        column_def& c = t.cols[k];
        if (!c.computed.empty()) continue;
        if (c.identity) {
            if (given[k]) {
                const int64_t v = r[k].i;
                if (!t.identity_used || (c.increment > 0 ? v > t.identity_last : v < t.identity_last)) t.identity_last = v;
                t.identity_used = true;
            } else {
                t.identity_last = t.identity_used ? t.identity_last + c.increment : c.seed;
                t.identity_used = true;
                r[k].null = false;
                r[k].i = t.identity_last;
            }
            continue;
        }
        if (!given[k]) r[k] = implicit_value(c, open);
        if (r[k].null && !c.nullable)
            fail_at(open, "Cannot insert the value NULL into column '" + c.name + "', table '" + db().name + "." + t.owner +
                              "." + t.name + "'; column does not allow nulls. INSERT fails.");
    }
    try {
        compute_columns(t, r);
    } catch (const compute_error& e) {
        fail_at(open, e.what());
    }
    return r;
}

cell script_loader::implicit_value(const column_def& c, const token& at)
{
    if (c.type.t == sql_type::timestamp) {
        static int64_t stamp = 0x7D0;
        cell v;
        v.null = false;
        v.s.assign(8, '\0');
        const int64_t n = ++stamp;
        for (int b = 0; b < 8; ++b) v.s[static_cast<size_t>(7 - b)] = static_cast<char>(n >> (8 * b));
        return v;
    }
    if (c.default_now) return now_cell(c.type);
    if (c.default_newid) return newid_cell();
    if (!c.default_error.empty()) fail_at(at, c.default_error);
    if (c.default_value) return *c.default_value;
    if (c.default_expr) {
        static const table_def no_columns;
        try {
            return evaluate_expression(*c.default_expr, no_columns, row{}, c.type);
        } catch (const compute_error& e) {
            fail_at(at, e.what());
        }
    }
    return cell{};
}

void script_loader::add_column(table_def& t)
{
    const token at = peek();
    column_definition(t);
    column_def& c = t.cols.back();
    // Existing rows take the default only when the column is NOT NULL or the
    // definition says WITH VALUES; otherwise they hold NULL.
    bool with_values = false;
    if (is_word(peek(), "WITH") && is_word(peek(1), "VALUES")) {
        next();
        next();
        with_values = true;
    }
    if (!t.rows.empty() && !c.nullable && !c.identity && c.type.t != sql_type::timestamp && !c.default_text)
        fail_at(at, "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition "
                    "specified, or the column being added is an identity or timestamp column, or alternatively if none "
                    "of the previous conditions are satisfied the table must be empty to allow addition of this column. "
                    "Column '" + c.name + "' cannot be added to non-empty table '" + t.name +
                    "' because it does not satisfy these conditions.");
    for (auto& r : t.rows) {
        cell v;
        if (c.identity) {
            t.identity_last = t.identity_used ? t.identity_last + c.increment : c.seed;
            t.identity_used = true;
            v.null = false;
            v.i = t.identity_last;
        } else if (c.type.t == sql_type::timestamp || !c.nullable || with_values) {
            v = implicit_value(c, at);
            if (v.null && !c.nullable)
                fail_at(at, "Cannot insert the value NULL into column '" + c.name + "', table '" + db().name + "." +
                                t.owner + "." + t.name + "'; column does not allow nulls. UPDATE fails.");
        }
        r.push_back(std::move(v));
    }
}

std::string script_loader::transaction_name()
{
    // BEGIN/COMMIT/ROLLBACK [TRAN | TRANSACTION | WORK] [name | @variable]
    if (!accept("TRAN") && !accept("TRANSACTION")) accept("WORK");
    if ((peek().kind == tok::name || peek().kind == tok::qname || peek().kind == tok::variable) && !at_statement_end())
        return next().text;
    return {};
}

void script_loader::begin_transaction()
{
    const token& at = next();  // BEGIN
    const std::string n = transaction_name();
    if (accept("WITH")) {  // WITH MARK ['description']
        expect("MARK");
        if (peek().kind == tok::string || peek().kind == tok::nstring) next();
    }
    if (tran_count_++ > 0) return;  // nested: only the outermost one counts
    tran_line_ = batch_line_ + at.line - 1;
    tran_name_ = n;
    tran_marks_.clear();
    for (const auto& d : cat_.databases) {
        database_mark m{d.get(), d->tables.size(), d->views.size(), d->user_types.size(), d->modules.size(), {}};
        for (const auto& t : d->tables) m.marks.push_back(table_mark{t.get(), t->rows.size(), t->cols, t->indexes, t->fks});
        tran_marks_.push_back(std::move(m));
    }
}

void script_loader::end_transaction(bool commit)
{
    const token at = next();  // COMMIT / ROLLBACK
    const std::string n = transaction_name();
    if (tran_count_ == 0)
        fail_at(at, commit ? "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."
                           : "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
    if (commit) {
        if (--tran_count_ == 0) tran_marks_.clear();
        return;
    }
    // ROLLBACK undoes the whole transaction, nested ones included; a name
    // other than the outermost transaction's would be a savepoint.
    if (!n.empty() && (tran_name_.empty() || !ci_equal(n, tran_name_)))
        fail_at(at, "Cannot roll back " + n + ". No transaction or savepoint of that name was found.");
    rollback_all();
}

void script_loader::rollback_all()
{
    for (auto& m : tran_marks_) {
        database_def& d = *m.db;
        for (auto& tm : m.marks) {
            table_def& t = *tm.table;
            t.rows.resize(tm.rows);
            for (auto& r : t.rows) r.resize(tm.cols.size());
            t.cols = std::move(tm.cols);
            t.indexes = std::move(tm.indexes);
            t.fks = std::move(tm.fks);
        }
        for (size_t k = m.tables; k < d.tables.size(); ++k)
            if (identity_insert_ == d.tables[k].get()) identity_insert_ = nullptr;
        if (d.tables.size() > m.tables) d.tables.resize(m.tables);
        if (d.views.size() > m.views) d.views.resize(m.views);
        if (d.user_types.size() > m.user_types) d.user_types.resize(m.user_types);
        if (d.modules.size() > m.modules) d.modules.resize(m.modules);
    }
    tran_marks_.clear();
    tran_count_ = 0;
}

} // namespace tds
