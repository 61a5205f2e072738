// T-SQL script loader: the statements of real scripts besides tables and
// rows: DROP [IF EXISTS], EXEC('...') and sp_executesql, CREATE SCHEMA,
// views/procedures/functions/triggers kept with their text, sequences,
// synonyms, XML schema collections, extended properties, PRINT, RAISERROR,
// variables, IF/ELSE, BEGIN ... END.
#include "tds_script.h"

#include <iostream>

#include "tds_compute.h"
#include "tds_text.h"

namespace tds {

namespace {

std::string module_type(const std::string& kind)
{
    if (kind == "VIEW") return "V ";
    if (kind == "TRIGGER") return "TR";
    if (kind == "FUNCTION") return "FN";
    return "P ";
}

} // namespace

void script_loader::drop_statement()
{
    expect("DROP");
    const std::string kind = upper(next().text);
    static constexpr const char* kinds[] = {"TABLE", "VIEW", "PROCEDURE", "PROC", "FUNCTION", "SCHEMA",
                                            "SEQUENCE", "SYNONYM", "TYPE", "TRIGGER", "INDEX", "DEFAULT", "RULE"};
    bool known = false;
    for (const char* k : kinds) known |= kind == k;
    if (!known) {
        pos_ = stmt_start_;
        skip("not supported");
    }
    const bool if_exists = is_word(peek(), "IF") && is_word(peek(1), "EXISTS") && (next(), next(), true);
    database_def& d = db();
    do {
        const object_name n = object();
        if (kind == "INDEX" && accept("ON")) object();
        bool found = false;
        const auto gone = [&](auto& list) {
            for (auto it = list.begin(); it != list.end(); ++it)
                if (d.same_name(it->name, n.name) && (n.owner.empty() || d.same_name(it->owner, n.owner))) {
                    list.erase(it);
                    return true;
                }
            return false;
        };
        if (kind == "TABLE") {
            for (auto it = d.tables.begin(); it != d.tables.end(); ++it)
                if (d.same_name((*it)->name, n.name) && (n.owner.empty() || d.same_name((*it)->owner, n.owner))) {
                    if (identity_insert_ == it->get()) identity_insert_ = nullptr;
                    // A table dropped inside a transaction stays dropped on ROLLBACK.
                    for (auto& m : tran_marks_)
                        std::erase_if(m.marks, [&](const table_mark& tm) { return tm.table == it->get(); });
                    for (auto& m : tran_marks_)
                        if (m.db == &d && m.tables > 0) --m.tables;
                    d.tables.erase(it);
                    found = true;
                    break;
                }
        } else if (kind == "VIEW" || kind == "PROCEDURE" || kind == "PROC" || kind == "FUNCTION" || kind == "TRIGGER") {
            found = gone(d.modules);
            if (found && kind == "VIEW") std::erase_if(d.views, [&](const std::string& v) { return d.same_name(v, n.name); });
        } else if (kind == "SEQUENCE") {
            found = gone(d.sequences);
        } else if (kind == "SYNONYM") {
            found = gone(d.synonyms);
        } else if (kind == "TYPE") {
            for (auto it = d.user_types.begin(); it != d.user_types.end(); ++it)
                if (ci_equal(it->name, n.name)) {
                    d.user_types.erase(it);
                    found = true;
                    break;
                }
        } else if (kind == "SCHEMA") {
            found = std::erase_if(d.schemas, [&](const std::string& s) { return d.same_name(s, n.name); }) > 0;
        } else {
            found = true;  // indexes, defaults, rules: nothing the catalogue serves
        }
        if (!found && !if_exists) {
            const std::string what = kind == "PROC" ? "procedure" : [&] {
                std::string w;
                for (char c : kind) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return w;
            }();
            fail_at(toks_[stmt_start_], "Cannot drop the " + what + " '" + (n.owner.empty() ? n.name : n.owner + "." + n.name) +
                 "', because it does not exist or you do not have permission.");
        }
    } while (accept_op(','));
}

// EXEC('...' + '...'), EXEC (@sql), EXEC sp_executesql N'...', EXEC
// sp_addtype / sp_addextendedproperty; other procedures are skipped.
void script_loader::exec_statement()
{
    if (!accept("EXEC")) accept("EXECUTE");
    const token at = peek();
    if (at_op('(')) {
        next();
        const size_t end = expression_end(pos_);
        type_desc type;
        const type_desc want = *make_type("nvarchar", {"max"});
        cell v = expression_value(pos_, end, &want, type);
        pos_ = end;
        expect_op(')');
        if (!v.null) run_inner_batch(utf16le_to_utf8(v.s), batch_line_ + at.line - 1);
        return;
    }
    if (peek().kind == tok::variable && at_op_after(1, '=')) {  // EXEC @rc = proc
        next();
        next();
    }
    const object_name proc = object();
    if (ci_equal(proc.name, "sp_addtype")) {
        --pos_;
        return add_type_proc();
    }
    if (ci_equal(proc.name, "sp_addextendedproperty")) return add_extended_property();
    if (ci_equal(proc.name, "sp_executesql")) {
        if (peek().kind == tok::variable && at_op_after(1, '=')) {
            next();
            next();
        }
        const size_t end = expression_end(pos_);
        type_desc type;
        const type_desc want = *make_type("nvarchar", {"max"});
        cell v = expression_value(pos_, end, &want, type);
        pos_ = end;
        if (accept_op(',')) skip("sp_executesql with parameters");
        if (!v.null) run_inner_batch(utf16le_to_utf8(v.s), batch_line_ + at.line - 1);
        return;
    }
    pos_ = stmt_start_;
    skip("procedure call");
}

script_loader::caller_state::caller_state(script_loader& l)
    : l_(l), toks_(std::move(l.toks_)), pos_(l.pos_), stmt_start_(l.stmt_start_), batch_(l.batch_),
      batch_line_(l.batch_line_), variables_(std::move(l.variables_))
{
}

script_loader::caller_state::~caller_state()
{
    l_.toks_ = std::move(toks_);
    l_.pos_ = pos_;
    l_.stmt_start_ = stmt_start_;
    l_.batch_ = batch_;
    l_.batch_line_ = batch_line_;
    l_.variables_ = std::move(variables_);
}

// The inner batch of EXEC('...'): its own tokens and variables; errors name
// the line of the EXEC (lines inside the string count from it).
void script_loader::run_inner_batch(const std::string& text, int line)
{
    const caller_state caller(*this);
    run_batch(text, line);
}

void script_loader::create_schema()
{
    expect("SCHEMA");
    const std::string n = name();
    if (accept("AUTHORIZATION")) name();
    database_def& d = db();
    for (const auto& s : d.schemas)
        if (d.same_name(s, n)) fail("There is already an object named '" + n + "' in the database.");
    if (!d.same_name(n, "dbo")) d.schemas.push_back(n);
    if (peek().kind != tok::end && !at_op(';') && is_word(peek(), "CREATE")) skip("schema elements");
}

// CREATE [OR ALTER] VIEW/PROCEDURE/FUNCTION/TRIGGER: the rest of the batch,
// kept as written from CREATE on.
void script_loader::create_module(const std::string& kind)
{
    next();  // VIEW / PROC / ...
    const object_name n = object();
    database_def& d = db();
    module_def m;
    m.name = n.name;
    if (!n.owner.empty()) m.owner = n.owner;
    m.type = module_type(kind);
    m.definition = text_from(stmt_start_);
    if (kind == "TRIGGER") {
        expect("ON");
        m.parent = object().name;
    }
    if (kind == "PROCEDURE" || kind == "PROC" || kind == "FUNCTION") {
        // Parameters: [(] @name type [= default] [OUTPUT] [, ...] [)]
        const bool paren = accept_op('(');
        while (peek().kind == tok::variable) {
            param_def p;
            p.name = next().text;
            accept("AS");
            bool udt_null = true, has_udt = false;
            auto t = parse_type(udt_null, has_udt);
            if (t) p.type = *t;
            if (accept_op('=')) {
                const size_t b = pos_;
                const size_t e = expression_end(pos_);
                p.default_text = std::string(batch_.substr(toks_[b].begin, toks_[e - 1].end - toks_[b].begin));
                pos_ = e;
            }
            p.output = accept("OUTPUT") || accept("OUT");
            accept("READONLY");
            m.params.push_back(std::move(p));
            if (!accept_op(',')) break;
        }
        if (paren) accept_op(')');
        if (kind == "FUNCTION" && accept("RETURNS")) {
            param_def r;  // a function's result: parameter 0 without a name
            if (peek().kind == tok::variable) {
                next();
                m.type = "TF";
            } else if (accept("TABLE")) {
                m.type = "IF";
            } else {
                bool udt_null = true, has_udt = false;
                if (auto t = parse_type(udt_null, has_udt)) r.type = *t;
            }
            if (m.type == "FN") m.params.insert(m.params.begin(), r);
            if (accept("WITH"))
                do name();
                while (accept_op(','));
            accept("AS");
            m.body = toks_[pos_].begin - toks_[stmt_start_].begin;
        }
    }
    if (module_def* old = d.find_module(m.name, m.owner)) {
        if (!is_word(toks_[stmt_start_ + 1], "OR") && !is_word(toks_[stmt_start_], "ALTER"))
            fail_at(toks_[stmt_start_], "There is already an object named '" + m.name + "' in the database.");
        m.object_id = old->object_id;
        *old = std::move(m);
    } else {
        if (d.find_table(m.name, m.owner)) fail("There is already an object named '" + m.name + "' in the database.");
        m.object_id = d.new_object_id();
        if (m.type == "V ") d.views.push_back(m.name);
        d.modules.push_back(std::move(m));
    }
    pos_ = toks_.size() - 1;  // the module is the rest of its batch
}

void script_loader::create_sequence()
{
    expect("SEQUENCE");
    const object_name n = object();
    sequence_def q;
    q.name = n.name;
    if (!n.owner.empty()) q.owner = n.owner;
    q.type = *make_type("bigint", {});
    bool has_start = false, has_min = false, has_max = false;
    const auto number = [&]() {
        const bool neg = accept_op('-');
        const token& t = next();
        if (t.kind != tok::number) fail_at(t, "expected a number near '" + t.text + "'");
        int128 v = 0;
        for (char c : t.text) v = v * 10 + (c - '0');
        return neg ? -v : v;
    };
    while (peek().kind != tok::end && !at_op(';') && !(starts_word(peek()))) {
        if (accept("AS")) {
            bool udt_null = true, has_udt = false;
            if (auto t = parse_type(udt_null, has_udt)) q.type = *t;
        } else if (accept("START")) {
            expect("WITH");
            q.start = number();
            has_start = true;
        } else if (accept("INCREMENT")) {
            expect("BY");
            q.increment = number();
        } else if (accept("MINVALUE")) {
            q.minimum = number();
            has_min = true;
        } else if (accept("MAXVALUE")) {
            q.maximum = number();
            has_max = true;
        } else if (accept("NO")) {
            next();  // NO MINVALUE / MAXVALUE / CYCLE / CACHE
        } else if (accept("CYCLE")) {
            q.cycle = true;
        } else if (accept("CACHE")) {
            if (peek().kind == tok::number) next();
        } else {
            fail("Incorrect syntax near '" + peek().text + "'.");
        }
    }
    // The type's range bounds what is not given.
    int128 lo = INT64_MIN, hi = INT64_MAX;
    switch (q.type.t) {
    case sql_type::tinyint: lo = 0, hi = 255; break;
    case sql_type::smallint: lo = -32768, hi = 32767; break;
    case sql_type::int_: lo = INT32_MIN, hi = INT32_MAX; break;
    case sql_type::decimal: case sql_type::numeric: {
        int128 p = 1;
        for (int k = 0; k < q.type.precision; ++k) p *= 10;
        lo = -(p - 1), hi = p - 1;
        break;
    }
    default: break;
    }
    if (!has_min) q.minimum = lo;
    if (!has_max) q.maximum = hi;
    if (!has_start) q.start = q.increment > 0 ? q.minimum : q.maximum;
    q.current = q.start;
    database_def& d = db();
    if (d.object_id_of(q.name, q.owner)) fail("There is already an object named '" + q.name + "' in the database.");
    q.object_id = d.new_object_id();
    d.sequences.push_back(std::move(q));
}

bool script_loader::starts_word(const token& t) const
{
    return t.kind == tok::name && (is_word(t, "CREATE") || is_word(t, "INSERT") || is_word(t, "SELECT") ||
                                   is_word(t, "ALTER") || is_word(t, "DROP") || is_word(t, "EXEC") ||
                                   is_word(t, "SET") || is_word(t, "GO") || is_word(t, "PRINT") ||
                                   is_word(t, "DECLARE") || is_word(t, "UPDATE") || is_word(t, "IF"));
}

void script_loader::create_synonym()
{
    expect("SYNONYM");
    const object_name n = object();
    expect("FOR");
    std::vector<std::string> parts{name()};
    while (accept_op('.')) parts.push_back(at_op('.') ? std::string() : name());
    synonym_def y;
    y.name = n.name;
    if (!n.owner.empty()) y.owner = n.owner;
    for (size_t k = 0; k < parts.size(); ++k) y.target += (k ? "." : "") + ("[" + parts[k] + "]");
    database_def& d = db();
    if (d.object_id_of(y.name, y.owner)) fail("There is already an object named '" + y.name + "' in the database.");
    y.object_id = d.new_object_id();
    d.synonyms.push_back(std::move(y));
}

void script_loader::create_xml_schema_collection()
{
    next();  // XML
    next();  // SCHEMA
    expect("COLLECTION");
    const object_name n = object();
    expect("AS");
    const size_t end = expression_end(pos_);
    type_desc type;
    expression_value(pos_, end, nullptr, type);  // the schema text is read, not checked
    pos_ = end;
    db().xml_schema_collections.push_back(n.name);
}

// sp_addextendedproperty [@name =] N'..', [@value =] ..., [@level0type =] ..., ...
void script_loader::add_extended_property()
{
    static constexpr const char* order[] = {"@name",       "@value",      "@level0type", "@level0name",
                                            "@level1type", "@level1name", "@level2type", "@level2name"};
    std::string values[8];
    size_t k = 0;
    while (peek().kind != tok::end && !at_op(';') && !starts_word(peek())) {
        size_t slot = k;
        if (peek().kind == tok::variable && at_op_after(1, '=')) {
            const std::string pn = next().text;
            next();
            for (size_t s = 0; s < 8; ++s)
                if (ci_equal(pn, order[s])) slot = s;
        }
        const size_t end = expression_end(pos_);
        type_desc type;
        const type_desc want = *make_type("nvarchar", {"max"});
        cell v = expression_value(pos_, end, &want, type);
        pos_ = end;
        if (slot < 8 && !v.null) values[slot] = utf16le_to_utf8(v.s);
        ++k;
        if (!accept_op(',')) break;
    }
    if (values[0].empty()) fail("sp_addextendedproperty needs a property name");
    extended_property p{values[0], values[1], upper(values[2]), values[3], upper(values[4]),
                        values[5], upper(values[6]), values[7]};
    db().properties.push_back(std::move(p));
}

void script_loader::print_statement()
{
    expect("PRINT");
    const size_t end = expression_end(pos_);
    type_desc type;
    const type_desc want = *make_type("nvarchar", {"max"});
    cell v = expression_value(pos_, end, &want, type);
    pos_ = end;
    std::cerr << file_ << ":" << (batch_line_ + toks_[stmt_start_].line - 1) << ": " << (v.null ? "" : utf16le_to_utf8(v.s))
              << "\n";
}

// RAISERROR (msg, severity, state [, args]) [WITH ...]: printed; severity
// 11 and above is an error of the statement, 20 and above ends the load.
void script_loader::raiserror_statement()
{
    expect("RAISERROR");
    expect_op('(');
    std::vector<std::string> args;
    while (!at_op(')')) {
        const size_t end = expression_end(pos_);
        type_desc type;
        const type_desc want = *make_type("nvarchar", {"4000"});
        cell v = expression_value(pos_, end, &want, type);
        pos_ = end;
        args.push_back(v.null ? "(null)" : utf16le_to_utf8(v.s));
        if (!accept_op(',')) break;
    }
    expect_op(')');
    if (accept("WITH"))
        do name();
        while (accept_op(','));
    if (args.size() < 3) fail("RAISERROR needs a message, a severity and a state");
    // printf-like substitution of %s / %d / %i by the arguments.
    std::string msg = args[0];
    size_t arg = 3;
    for (size_t at = msg.find('%'); at != std::string::npos; at = msg.find('%', at)) {
        size_t e = at + 1;
        while (e < msg.size() && std::string_view("-+ #0123456789.lhI").find(msg[e]) != std::string_view::npos) ++e;
        if (e < msg.size() && std::string_view("sdiuxXo").find(msg[e]) != std::string_view::npos) {
            const std::string v = arg < args.size() ? args[arg++] : "(null)";
            msg.replace(at, e - at + 1, v);
            at += v.size();
        } else {
            at = e;
        }
    }
    const int severity = std::atoi(args[1].c_str());
    if (severity >= 20) {
        const std::string where = file_ + ":" + std::to_string(batch_line_ + toks_[stmt_start_].line - 1) + ": ";
        throw script_error(where + msg + " (severity " + args[1] + ": the load ends)");
    }
    if (severity >= 11) throw statement_error{batch_line_ + toks_[stmt_start_].line - 1, msg, false};
    std::cerr << file_ << ":" << (batch_line_ + toks_[stmt_start_].line - 1) << ": " << msg << "\n";
}

script_loader::variable* script_loader::find_variable(const std::string& n)
{
    for (auto& v : variables_)
        if (ci_equal(v.name, n)) return &v;
    return nullptr;
}

// DECLARE @v type [= expr] [, ...]; table variables and cursors are skipped.
void script_loader::declare_statement()
{
    expect("DECLARE");
    do {
        const token& vt = next();
        if (vt.kind != tok::variable) {
            pos_ = stmt_start_;
            skip("cursor");
        }
        accept("AS");
        if (is_word(peek(), "TABLE") || is_word(peek(), "CURSOR")) {
            pos_ = stmt_start_;
            skip("table variable");
        }
        bool udt_null = true, has_udt = false;
        auto t = parse_type(udt_null, has_udt);
        if (!t) fail("Cannot find data type.");
        if (find_variable(vt.text)) fail_batch("The variable name '" + vt.text + "' has already been declared. Variable names must be unique within a query batch or stored procedure.");
        variable v{vt.text, *t, cell{}};
        if (accept_op('=')) {
            const size_t end = expression_end(pos_);
            type_desc type;
            v.value = expression_value(pos_, end, &v.type, type);
            pos_ = end;
        }
        variables_.push_back(std::move(v));
    } while (accept_op(','));
}

// SET @v = expr (also += -= *=).
void script_loader::set_variable()
{
    expect("SET");
    const token vt = next();
    variable* v = find_variable(vt.text);
    if (!v) fail_batch("Must declare the scalar variable \"" + vt.text + "\".");
    std::string compound;
    if (peek().kind == tok::op && (peek().text == "+" || peek().text == "-" || peek().text == "*" || peek().text == "/") &&
        at_op_after(1, '=')) {
        compound = next().text;
    }
    expect_op('=');
    const size_t begin = compound.empty() ? pos_ : pos_ - 2;  // x += e is computed as x + e
    const size_t end = expression_end(pos_);
    type_desc type;
    if (compound.empty()) {
        v->value = expression_value(begin, end, &v->type, type);
    } else {
        // Rebuild "@v op (expr)" from tokens: the expression engine reads it.
        std::vector<token> saved = toks_;
        std::vector<token> expr{vt};
        token op = toks_[pos_ - 2];
        expr.push_back(op);
        token open = op, close = op;
        open.text = "(";
        close.text = ")";
        expr.push_back(open);
        for (size_t k = pos_; k < end; ++k) expr.push_back(toks_[k]);
        expr.push_back(close);
        expr.push_back(toks_.back());
        toks_ = expr;
        try {
            v->value = expression_value(0, toks_.size() - 1, &v->type, type);
        } catch (...) {
            toks_ = std::move(saved);
            throw;
        }
        toks_ = std::move(saved);
    }
    pos_ = end;
}

void script_loader::block_statement()
{
    expect("BEGIN");
    while (!is_word(peek(), "END")) {
        if (peek().kind == tok::end) fail("Incorrect syntax near 'BEGIN': END is missing.");
        statement();
    }
    next();  // END
}

// IF condition statement [ELSE statement]: the branch not taken is read over.
void script_loader::if_statement()
{
    expect("IF");
    const size_t begin = pos_;
    size_t end = begin;
    // The condition ends where the first statement begins at depth 0.
    int depth = 0;
    while (toks_[end].kind != tok::end) {
        const token& t = toks_[end];
        if (t.kind == tok::op && t.text == "(") ++depth;
        if (t.kind == tok::op && t.text == ")") --depth;
        if (depth == 0 && end > begin && t.kind == tok::name &&
            (starts_word(t) || is_word(t, "BEGIN") || is_word(t, "RAISERROR") || is_word(t, "RETURN") ||
             is_word(t, "EXECUTE") || is_word(t, "BULK") || is_word(t, "COMMIT") || is_word(t, "ROLLBACK")))
            break;
        ++end;
    }
    const bool yes = condition(begin, end);
    pos_ = end;
    const auto branch = [&](bool run) {
        const size_t b = pos_;
        if (run) {
            stmt_start_ = b;
            statement();
        } else {
            stmt_start_ = b;
            skip_rest();
        }
    };
    branch(yes);
    accept_op(';');
    if (accept("ELSE")) branch(!yes);
}

// SELECT @v = expr [, ...] [FROM ...]: assignments; a SELECT that returns
// rows changes nothing and is passed over.
void script_loader::select_statement()
{
    expect("SELECT");
    if (!(peek().kind == tok::variable && at_op_after(1, '='))) {
        skip_rest();
        return;
    }
    while (peek().kind == tok::variable && at_op_after(1, '=')) {
        const token vt = next();
        next();
        variable* v = find_variable(vt.text);
        if (!v) fail_batch("Must declare the scalar variable \"" + vt.text + "\".");
        const size_t end = expression_end(pos_);
        if (is_word(toks_[end], "FROM")) {
            // SELECT @v = expr FROM table [WHERE ...]: the last row's value.
            pos_ = stmt_start_;
            skip("assignment from a table");
        }
        type_desc type;
        v->value = expression_value(pos_, end, &v->type, type);
        pos_ = end;
        if (!accept_op(',')) break;
    }
}

} // namespace tds
