// Procedures and scalar functions as MySQL routines: the header and the
// parameters are read here, each statement of the body is cut out of the
// text and its queries and expressions go through the query translator.
#include "SQL/sql_routine.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

#include "SQL/sql_select_fn.h"
#include "SQL/sql_tsql_lex.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

using sql_select_detail::quote_name;
using sql_select_detail::refusal;
using K = sql_value_kind;

namespace {

// Lowers ASCII letters only, through the unsigned char cast, and returns a changed copy. Variable
// names are keyed by this form, so @Id and @ID collide.
std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only word tokens match, compared without regard to case; quoted names and operators never match.
bool is_word(const tsql_token& t, const char* w) { return t.kind == tsql_tok::word && tk_iequal(t.text, w); }

// Words that begin a statement of a routine's body.
bool starts_statement(const tsql_token& t)
{
    static const char* const words[] = {"SELECT", "SET",    "IF",     "ELSE",     "BEGIN",  "END",       "RETURN",
                                        "DECLARE", "WHILE", "INSERT", "UPDATE",   "DELETE", "EXEC",      "EXECUTE",
                                        "PRINT",  "RAISERROR", "GOTO", "BREAK",   "CONTINUE", "TRUNCATE", "CREATE",
                                        "DROP",   "ALTER",  "MERGE",  "OPEN",     "FETCH",  "CLOSE",     "DEALLOCATE",
                                        "THROW",  "COMMIT", "ROLLBACK", "SAVE",   "WAITFOR"};
    // Among operators, only ';' starts a statement. The end token also counts, so a scan always
    // stops there.
    if (t.kind == tsql_tok::op) return t.text == ";";
    if (t.kind == tsql_tok::end) return true;
    for (const char* w : words)
        if (is_word(t, w)) return true;
    return false;
}

// A recursive-descent pass over the tokens, with m_pos as the one cursor shared by every method.
// Each construct it cannot carry over throws refusal, which sql_translate_routine turns into a
// reason.
class routine_translator {
public:
    routine_translator(std::string_view text, const sql_object_catalog& catalog, const sql_target& t)
        : m_text(text), m_toks(tsql_tokenize(text)), m_catalog(catalog), m_target(t)
    {
    }

    // The header is read in a fixed order: CREATE [OR ALTER] or ALTER, the kind, the name, the
    // parameters, RETURNS for a function, the WITH options, then AS. The source name is read and
    // dropped, and the routine is created under dest.
    sql_routine_result run(const std::string& dest)
    {
        sql_routine_result r;
        if (accept("CREATE")) {
            if (accept("OR")) expect("ALTER");
        } else {
            expect("ALTER");
        }
        if (accept("PROC") || accept("PROCEDURE")) {
            m_function = false;
        } else if (accept("FUNCTION")) {
            m_function = true;
        } else {
            throw refusal{"it is no procedure or function"};
        }
        r.function = m_function;
        name_parts();
        // A ';' right after the name is the numbered-procedure form name;1.
        if (peek().kind == tsql_tok::op && peek().text == ";") throw refusal{"a numbered procedure"};
        const std::string params = parameters(r.notes);
        std::string returns;
        if (m_function) {
            expect("RETURNS");
            if (peek().kind == tsql_tok::variable || is_word(peek(), "TABLE")) throw refusal{"a table-valued function"};
            const sql_param_type rt = type();
            returns = " RETURNS " + rt.type;
            m_return_kind = rt.kind;
        }
        options();
        if (!m_function) {
            if (accept("FOR")) throw refusal{"FOR REPLICATION"};
        }
        const bool as = accept("AS");
        // AS is required for a procedure and optional for a function, whose body must then be a
        // BEGIN ... END block.
        if (!m_function && !as) not_understood();
        std::string body;
        if (m_function) {
            expect("BEGIN");
            body = statements(true, 1);
            expect("END");
            // m_returned is set only by a RETURN at level 1, so a function whose last RETURN sits
            // inside an IF is refused.
            if (!m_returned) throw refusal{"its body does not end with RETURN"};
        } else {
            body = statements(false, 1);
        }
        // One trailing ';' is allowed; after it only the end may follow.
        if (peek().kind == tsql_tok::op && peek().text == ";") ++m_pos;
        if (peek().kind != tsql_tok::end) not_understood();
        std::string declares;
        // DECLAREs gathered anywhere in the body are placed at the top of BEGIN, because MySQL
        // accepts DECLARE only there.
        for (const std::string& d : m_declares) declares += "  " + d + "\n";
        if (m_function)
            r.text = "CREATE FUNCTION " + quote_name(dest) + "(" + params + ")" + returns + " READS SQL DATA\nBEGIN\n" +
                     declares + body + "END";
        else
            r.text = "CREATE PROCEDURE " + quote_name(dest) + "(" + params + ")\nbody: BEGIN\n" + declares + body + "END";
        r.translated = true;
        return r;
    }

private:
    // Lookahead past the last token gives the last token again, so reading ahead never leaves the
    // vector.
    const tsql_token& peek(std::size_t ahead = 0) const { return m_toks[std::min(m_pos + ahead, m_toks.size() - 1)]; }
    bool accept(const char* w)
    {
        if (!is_word(peek(), w)) return false;
        ++m_pos;
        return true;
    }
    void expect(const char* w)
    {
        if (!accept(w)) not_understood();
    }
    bool accept_op(const char* op)
    {
        if (peek().kind != tsql_tok::op || peek().text != op) return false;
        ++m_pos;
        return true;
    }
    [[noreturn]] void not_understood() const
    {
        if (peek().kind == tsql_tok::end) throw refusal{"it ends too early"};
        throw refusal{"'" + peek().text + "' is not understood there"};
    }
    std::string name()
    {
        const tsql_token& t = peek();
        if (t.kind != tsql_tok::word && t.kind != tsql_tok::name) not_understood();
        ++m_pos;
        return t.text;
    }
    void name_parts()
    {
        // A dotted name such as schema.proc is read part by part and dropped.
        name();
        while (accept_op(".")) name();
    }

    sql_param_type type()
    {
        const std::string n = lower(name());
        if (accept_op(".")) throw refusal{"a parameter of a user type"};
        int n1 = -1, n2 = -1;
        bool max = false;
        if (accept_op("(")) {
            if (accept("MAX")) max = true;
            else n1 = std::stoi(m_toks[m_pos++].text);
            if (accept_op(",")) n2 = std::stoi(m_toks[m_pos++].text);
            if (!accept_op(")")) not_understood();
        }
        sql_param_type t = sql_routine_type(n, n1, n2, max);
        if (t.type.empty()) throw refusal{"the type " + n + ", which MySQL has not"};
        // Text types get the catalog's collation when it names one, so variables compare text the
        // same way the tables do.
        if (t.kind == K::text && !m_catalog.text_collation().empty())
            t.type += " CHARACTER SET utf8mb4 COLLATE " + m_catalog.text_collation();
        return t;
    }

    std::string parameters(std::vector<std::string>& notes)
    {
        // The parentheses around the list are optional. Each entry has the form @var [AS] type
        // [VARYING] [= default] [OUT|OUTPUT] [READONLY].
        const bool paren = accept_op("(");
        std::string out;
        while (peek().kind == tsql_tok::variable) {
            const std::string var = m_toks[m_pos++].text;
            accept("AS");
            const sql_param_type t = type();
            accept("VARYING");
            if (accept_op("=")) {
                std::string def;
                if (accept_op("-")) def = "-";
                // The default is read only to be quoted in the note; it is a single token with an
                // optional leading minus.
                def += peek().kind == tsql_tok::string ? "'" + peek().text + "'" : peek().text;
                ++m_pos;
                notes.push_back("the default of " + var + " (" + def +
                                ") is not kept: a MySQL routine takes every argument");
            }
            std::string mode = m_function ? "" : "IN ";
            if (accept("OUT") || accept("OUTPUT")) {
                if (m_function) not_understood();
                mode = "INOUT ";  // the caller's value is seen inside, as in SQL Server
            }
            if (accept("READONLY")) throw refusal{"a table-valued parameter"};
            // The MySQL name is p_ followed by the name without its @, so @id becomes p_id in both
            // the header and every later use.
            const std::string dest = "p_" + var.substr(1);
            if (!m_vars.emplace(lower(var), sql_variable{dest, t.kind}).second)
                throw refusal{"the parameter " + var + " is named twice"};
            out += (out.empty() ? "" : ", ") + mode + quote_name(dest) + " " + t.type;
            if (!accept_op(",")) break;
        }
        if (paren && !accept_op(")")) not_understood();
        return out;
    }

    // RECOMPILE, SCHEMABINDING and CALLED ON NULL INPUT are dropped without effect. ENCRYPTION,
    // EXECUTE AS, RETURNS NULL ON NULL INPUT and anything else are refused.
    void options()
    {
        if (!accept("WITH")) return;
        do {
            if (accept("ENCRYPTION")) throw refusal{"the routine is encrypted"};
            if (is_word(peek(), "EXECUTE") || is_word(peek(), "EXEC"))
                throw refusal{"EXECUTE AS, whose rights MySQL gives otherwise"};
            if (accept("RECOMPILE") || accept("SCHEMABINDING")) continue;
            if (accept("RETURNS")) {
                expect("NULL");
                expect("ON");
                expect("NULL");
                expect("INPUT");
                throw refusal{"RETURNS NULL ON NULL INPUT"};
            }
            if (accept("CALLED")) {
                expect("ON");
                expect("NULL");
                expect("INPUT");
                continue;
            }
            not_understood();
        } while (accept_op(","));
    }

    // The token index where the statement starting at `from` ends.
    std::size_t statement_end(std::size_t from) const
    {
        // depth counts parentheses and CASE ... END, so neither an END closing a CASE nor a SELECT
        // inside parentheses ends the statement. For example, in IF (SELECT COUNT(*) FROM t) > 0
        // SET ..., the condition stops at SET.
        int depth = 0;
        for (std::size_t i = from;; ++i) {
            const tsql_token& t = m_toks[i];
            if (t.kind == tsql_tok::end) return i;
            if (t.kind == tsql_tok::op && t.text == "(") ++depth;
            else if (t.kind == tsql_tok::op && t.text == ")") --depth;
            else if (is_word(t, "CASE")) ++depth;
            else if (depth > 0 && is_word(t, "END")) --depth;
            else if (depth == 0 && i > from && starts_statement(t)) {
                const tsql_token& before = m_toks[i - 1];
                // A SELECT following UNION, ALL, EXCEPT or INTERSECT continues the same query
                // rather than starting a new statement.
                const bool union_part = is_word(t, "SELECT") &&
                                        (is_word(before, "UNION") || is_word(before, "ALL") ||
                                         is_word(before, "EXCEPT") || is_word(before, "INTERSECT"));
                if (!union_part) return i;
            }
        }
    }

    std::string text_of(std::size_t from, std::size_t to) const
    {
        // The source text from the first token up to the start of token `to` is cut out, keeping
        // whatever lies between the tokens.
        return std::string(m_text.substr(m_toks[from].offset, m_toks[to].offset - m_toks[from].offset));
    }

    std::string scalar(std::size_t from, std::size_t to, bool want_condition)
    {
        const sql_scalar_result r = sql_translate_scalar(text_of(from, to), m_catalog, m_target, m_vars);
        if (!r.translated) throw refusal{r.reason};
        // An IF must get a boolean and every other use must get a value; any mismatch is refused
        // instead of converted.
        if (want_condition != (r.kind == K::boolean))
            throw refusal{want_condition ? "an IF on a value that is no condition" : "a condition used as a value"};
        return r.text;
    }

    std::string statements(bool in_block, int level)
    {
        std::string out;
        while (peek().kind != tsql_tok::end && !(in_block && is_word(peek(), "END"))) out += statement(level);
        return out;
    }

    std::string indent(int level) const { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

    std::string statement(int level)
    {
        const tsql_token t = peek();
        const std::string pad = indent(level);
        // An empty ';' adds nothing. It is also the only thing still allowed after a top-level
        // RETURN.
        if (t.kind == tsql_tok::op && t.text == ";") {
            ++m_pos;
            return {};
        }
        if (m_returned) throw refusal{"statements after its RETURN"};
        if (is_word(t, "BEGIN")) {
            if (is_word(peek(1), "TRAN") || is_word(peek(1), "TRANSACTION") || is_word(peek(1), "TRY") ||
                is_word(peek(1), "DISTRIBUTED"))
                throw refusal{"BEGIN " + peek(1).text};
            // A BEGIN ... END block is flattened: its statements are emitted at the same level,
            // without their own BEGIN and END.
            ++m_pos;
            std::string inner = statements(true, level);
            expect("END");
            return inner;
        }
        if (is_word(t, "IF")) {
            const std::size_t end = statement_end(m_pos + 1);
            const std::string cond = scalar(m_pos + 1, end, true);
            m_pos = end;
            // m_returned is saved around the branches. After IF ... ELSE it is the AND of both
            // branches' results; without an ELSE it goes back to its earlier value.
            const bool returned = m_returned;
            std::string out = pad + "IF " + cond + " THEN\n" + branch(level + 1);
            const bool then_returned = m_returned;
            m_returned = returned;
            if (accept("ELSE")) {
                out += pad + "ELSE\n" + branch(level + 1);
                m_returned = then_returned && m_returned;
            } else {
                m_returned = returned;
            }
            return out + pad + "END IF;\n";
        }
        if (is_word(t, "SET")) return set_statement(level);
        if (is_word(t, "SELECT")) return select_statement(level);
        if (is_word(t, "DECLARE")) return declare(level);
        if (is_word(t, "RETURN")) {
            const std::size_t end = statement_end(m_pos + 1);
            // A function's RETURN needs a value that is not a condition. A procedure's RETURN must
            // have no value and becomes LEAVE body.
            if (m_function) {
                if (end == m_pos + 1) throw refusal{"RETURN without a value in a function"};
                const std::string v = scalar(m_pos + 1, end, false);
                m_pos = end;
                if (level == 1) m_returned = true;
                return pad + "RETURN " + v + ";\n";
            }
            if (end != m_pos + 1) throw refusal{"RETURN of a status, which a MySQL procedure has not"};
            ++m_pos;
            return pad + "LEAVE body;\n";
        }
        // Any other statement is refused and named by its first token, with " ..." after a word.
        throw refusal{"the statement " + (t.kind == tsql_tok::end ? std::string("end") : t.text) +
                      (t.kind == tsql_tok::word ? " ..." : "")};
    }

    // The statement of an IF or ELSE branch.
    std::string branch(int level)
    {
        const int saved = m_branch;
        // m_branch counts the IF branches being read, so SET ROWCOUNT can be refused inside them.
        ++m_branch;
        std::string s = statement(level);
        m_branch = saved;
        // A branch that was only ';' becomes DO 0;, because a MySQL IF branch needs at least one
        // statement.
        if (s.empty()) s = indent(level) + "DO 0;\n";
        return s;
    }

    std::string set_statement(int level)
    {
        ++m_pos;
        // SET NOCOUNT ON or OFF is dropped.
        if (accept("NOCOUNT")) {
            if (!accept("ON") && !accept("OFF")) not_understood();
            return {};
        }
        if (accept("ROWCOUNT")) {
            if (m_branch > 0) throw refusal{"SET ROWCOUNT inside IF"};
            if (peek().kind != tsql_tok::number) throw refusal{"SET ROWCOUNT of a value that is no constant"};
            // The row limit applies to every query translated after this point, which is why the
            // limit is refused inside an IF, where whether it runs is not known.
            m_rowcount = std::stol(m_toks[m_pos++].text);
            return {};
        }
        if (peek().kind != tsql_tok::variable) throw refusal{"SET " + peek().text + ", a session option"};
        return assignment(level);
    }

    // @v = expression (the reader is at the variable).
    std::string assignment(int level)
    {
        const std::string var = m_toks[m_pos++].text;
        return assign_to(var, level);
    }

    // = expression, assigned to the variable `var`.
    std::string assign_to(const std::string& var, int level)
    {
        const auto v = m_vars.find(lower(var));
        if (v == m_vars.end()) throw refusal{"the variable " + var + " is not declared"};
        if (!accept_op("=")) throw refusal{"a compound assignment to " + var};
        const std::size_t stop = statement_end(m_pos);
        int depth = 0;
        std::size_t end = m_pos;
        // The value runs to the next top-level comma, so SELECT @a = 1, @b = f(x, y) gives two
        // SETs, and the comma inside f stays part of the second value.
        for (; end < stop; ++end) {  // to the next ',' of this list or the statement's end
            const tsql_token& t = m_toks[end];
            if (t.kind == tsql_tok::op && t.text == "(") ++depth;
            if (t.kind == tsql_tok::op && t.text == ")") --depth;
            if (depth == 0 && t.kind == tsql_tok::op && t.text == ",") break;
        }
        const std::string value = scalar(m_pos, end, false);
        m_pos = end;
        return indent(level) + "SET " + quote_name(v->second.dest) + " = " + value + ";\n";
    }

    std::string select_statement(int level)
    {
        const std::size_t end = statement_end(m_pos + 1);
        // SELECT @v = ... without FROM becomes one SET per assignment; every token up to the
        // statement's end must be used.
        if (peek(1).kind == tsql_tok::variable && peek(2).kind == tsql_tok::op && peek(2).text == "=") {
            for (std::size_t i = m_pos; i < end; ++i)
                if (is_word(m_toks[i], "FROM"))
                    throw refusal{"SELECT @v = ... FROM, which MySQL refuses on more than one row"};
            ++m_pos;
            std::string out;
            do out += assignment(level);
            while (accept_op(","));
            if (m_pos != end) not_understood();
            return out;
        }
        if (m_function) throw refusal{"a SELECT that returns rows from a function"};
        // Any other SELECT is passed to the query translator together with the variables and the
        // current row limit, and is emitted as a result-set statement.
        const sql_query_result q = sql_translate_query(text_of(m_pos, end), m_catalog, m_target, m_vars, m_rowcount);
        if (!q.translated) throw refusal{q.reason};
        m_pos = end;
        return indent(level) + q.text + ";\n";
    }

    std::string declare(int level)
    {
        ++m_pos;
        std::string out;
        do {
            if (peek().kind != tsql_tok::variable) throw refusal{"DECLARE of a cursor"};
            const std::string var = m_toks[m_pos++].text;
            accept("AS");
            if (is_word(peek(), "TABLE") || is_word(peek(), "CURSOR")) throw refusal{"a table variable or cursor"};
            const sql_param_type t = type();
            const std::string dest = "p_" + var.substr(1);
            if (!m_vars.emplace(lower(var), sql_variable{dest, t.kind}).second)
                throw refusal{"the variable " + var + " is declared twice"};
            // The declaration goes into the hoisted list. An initializer becomes a SET at the
            // place of the DECLARE, so DECLARE @n INT = 5 yields a declaration of p_n at the top
            // and a SET of p_n to 5 here.
            m_declares.push_back("DECLARE " + quote_name(dest) + " " + t.type + ";");
            if (peek().kind == tsql_tok::op && peek().text == "=") out += assign_to(var, level);
        } while (accept_op(","));
        return out;
    }

    // A view into the definition passed to sql_translate_routine. Token offsets index into it, so
    // it must outlive the translator.
    std::string_view m_text;
    std::vector<tsql_token> m_toks;
    std::size_t m_pos = 0;
    const sql_object_catalog& m_catalog;
    const sql_target& m_target;
    // Keyed by lowered name; it holds both parameters and declared variables, and is handed to the
    // scalar and query translators.
    sql_variables m_vars;
    std::vector<std::string> m_declares;
    bool m_function = false;
    bool m_returned = false;
    K m_return_kind = K::other;
    long m_rowcount = 0;
    int m_branch = 0;
};

}  // namespace

// Returns an empty type for any name not listed, which type() refuses. Missing lengths take
// defaults: decimal gives DECIMAL(18,0), char gives CHAR(1), varchar(max) gives LONGTEXT, and
// datetime2(7) is capped at DATETIME(6).
sql_param_type sql_routine_type(const std::string& name, int n1, int n2, bool max)
{
    const std::string n = lower(name);
    const sql_value_kind k = sql_kind_of_type(n);
    const auto len = [&](int def) { return "(" + std::to_string(n1 < 0 ? def : n1) + ")"; };
    if (n == "int") return {"INT", k};
    if (n == "smallint") return {"SMALLINT", k};
    // TINYINT UNSIGNED keeps the 0 to 255 range of the SQL Server type.
    if (n == "tinyint") return {"TINYINT UNSIGNED", k};
    if (n == "bigint") return {"BIGINT", k};
    if (n == "bit") return {"TINYINT(1)", k};
    if (n == "money") return {"DECIMAL(19,4)", k};
    if (n == "smallmoney") return {"DECIMAL(10,4)", k};
    if (n == "decimal" || n == "numeric")
        return {"DECIMAL(" + std::to_string(n1 < 0 ? 18 : n1) + "," + std::to_string(n2 < 0 ? 0 : n2) + ")", k};
    if (n == "float") return {"DOUBLE", k};
    if (n == "real") return {"FLOAT", k};
    if (n == "char" || n == "nchar") return {"CHAR" + len(1), k};
    if (n == "varchar" || n == "nvarchar" || n == "sysname")
        return {max ? "LONGTEXT" : n == "sysname" ? "VARCHAR(128)" : "VARCHAR" + len(1), k};
    if (n == "datetime") return {"DATETIME(3)", k};
    if (n == "smalldatetime") return {"DATETIME", k};
    if (n == "date") return {"DATE", k};
    if (n == "datetime2") return {"DATETIME(" + std::to_string(n1 < 0 || n1 > 6 ? 6 : n1) + ")", k};
    return {};
}

// Any refusal, or a failed number conversion from stoi or stol, yields a result with translated
// left false and a reason; nothing escapes to the caller.
sql_routine_result sql_translate_routine(std::string_view definition, const std::string& dest,
                                         const sql_object_catalog& catalog, const sql_target& t)
{
    tk_trace(1, "sql_translate_routine(%s)", dest.c_str());
    sql_routine_result r;
    try {
        routine_translator tr(definition, catalog, t);
        r = tr.run(dest);
    } catch (const refusal& e) {
        r = sql_routine_result{};
        r.reason = e.why;
    } catch (const std::invalid_argument& e) {
        r = sql_routine_result{};
        r.reason = e.what();
    } catch (const std::out_of_range& e) {
        r = sql_routine_result{};
        // An out_of_range conversion reports a fixed reason instead of the library's message.
        r.reason = "a number out of range";
    }
    return r;
}
