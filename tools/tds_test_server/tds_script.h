// T-SQL script loader: reads scripts as sqlcmd runs them (GO batches, or one
// batch without GO; :setvar and $(NAME); :on error) into the catalogue:
// SET options, CREATE DATABASE/USE, CREATE TABLE/INDEX/SCHEMA/TYPE, ALTER
// TABLE ADD column/CONSTRAINT, INSERT ... VALUES/SELECT, UPDATE, BULK
// INSERT, DROP ... [IF EXISTS], EXEC('...'), variables, IF/ELSE, PRINT,
// RAISERROR, transactions, and views, procedures, functions, triggers,
// sequences, synonyms and extended properties kept for the catalogue.
// Scripts may be UTF-8 (with or without a byte-order mark), UTF-16 with a
// byte-order mark, or a Windows code page (1252 unless told otherwise).
// Errors go on like sqlcmd: a failing statement prints file:line and the
// error and aborts the statement or its batch; a statement the loader does
// not support is skipped alone with one line. With stop_on_error (sqlcmd -b)
// the first error ends the load (script_error).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tds_catalog.h"
#include "tds_compute.h"
#include "tds_lexer.h"
#include "tds_literals.h"
#include "tds_sysviews.h"

namespace tds {

// A script that cannot be loaded: "file:line: reason".
struct script_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct load_options {
    bool stop_on_error = false;  // sqlcmd -b: the first error ends the load
    int codepage = 0;            // of a script without byte-order mark: 0 = UTF-8 if valid, else 1252
    std::vector<std::pair<std::string, std::string>> variables;  // --var NAME=VALUE: win over :setvar
};

// What a load did: counts for its last line.
struct load_summary {
    int errors = 0;
    int skipped = 0;
};

// True for a word that begins a T-SQL statement (SELECT, INSERT, ...).
bool begins_statement(const token& t);

// The script's bytes as UTF-8 text (byte-order marks, UTF-8, else the code
// page: 0 = 1252 for text that is not valid UTF-8). Throws script_error.
std::string decode_script(std::string_view raw, int codepage, const std::string& file);

class script_loader {
public:
    // db_name: the database the objects go to (NAME=); empty to take it from
    // the script's CREATE DATABASE/USE, else from the file's base name.
    script_loader(catalog& cat, std::string file, std::string db_name, load_options options = {});

    // Loads the whole script (its bytes as read from the file). Errors are
    // printed and counted; throws script_error when the load must end
    // (stop_on_error, :on error exit, an undefined scripting variable, a
    // text that cannot be decoded).
    load_summary load(std::string_view text);

    // One SELECT for a session: items (expressions, *, catalogue functions
    // such as OBJECT_DEFINITION) FROM catalogue views, tables or
    // fn_listextendedproperty, joins, WHERE, ORDER BY. Reads only. Throws
    // std::runtime_error with SQL Server's message.
    struct query_result {
        std::vector<std::string> names;
        std::vector<type_desc> types;
        std::vector<row> rows;
    };
    static query_result select_query(const catalog& cat, const database_def& db, const std::string& sql);

private:
    // A statement that failed: SQL Server's message; batch = whether the
    // error ends its batch (syntax, conversion) or only the statement.
    struct statement_error {
        int line;
        std::string message;
        bool batch;
    };
    struct statement_skipped {};  // reported; the statement's tokens are passed over
    struct not_literal {};        // a value that is an expression, not a literal

    void run_batch(std::string_view text, int first_line);
    void run_tokens();               // the statements of toks_ from pos_
    void statement();
    void report_error(int line, const std::string& message);
    [[noreturn]] void fail(const std::string& reason) const;
    [[noreturn]] void fail_at(const token& t, const std::string& reason) const;
    [[noreturn]] void fail_batch(const std::string& reason) const;  // ends the batch
    [[noreturn]] void skip(const char* why);
    void skip_rest();                // moves pos_ past the statement begun at stmt_start_
    void note(const std::string& what) const;  // one line on stderr for the current statement
    std::string snippet(size_t from) const;    // the statement's first line, shortened
    std::string text_from(size_t tok_index) const;  // batch text from a token to the batch end

    // Token access.
    const token& peek(size_t ahead = 0) const;
    const token& next();
    bool accept(std::string_view word);
    void expect(std::string_view word);
    void expect_op(char op);
    bool accept_op(char op);
    bool at_op(char op) const;
    bool at_op_after(size_t ahead, char op) const;
    bool at_statement_end() const;
    std::string name();  // a name or quoted name
    struct object_name {
        std::string db, owner, name;
    };
    object_name object();
    std::vector<std::string> group_skip();  // skips a balanced ( ... ) group

    database_def& db();
    table_def& table_of(const object_name& n);

    // Statements.
    void set_statement();
    void use_statement();
    void create_statement();
    void create_database();
    void create_table();
    void create_index(bool unique, int clustered);
    void create_type();
    void alter_table();
    void add_type_proc();
    void insert_statement();
    // A row of t from the values given to `targets` (nullopt: DEFAULT), with
    // identity, defaults and computed columns filled; checks NOT NULL.
    row build_row(table_def& t, const std::vector<int>& targets, std::vector<std::optional<cell>>& vals,
                  const token& open);
    void begin_transaction();
    void end_transaction(bool commit);
    std::string transaction_name();
    void rollback_all();  // what ROLLBACK does: back to the outermost BEGIN

    // Statements of real scripts (tds_script_stmt.cpp).
    void drop_statement();
    void exec_statement();
    void run_inner_batch(const std::string& text, int line);
    void create_schema();
    void create_module(const std::string& kind);
    void create_sequence();
    void create_synonym();
    void create_xml_schema_collection();
    void add_extended_property();
    void print_statement();
    void raiserror_statement();
    void declare_statement();
    void set_variable();
    void select_statement();
    void if_statement();
    void block_statement();    // BEGIN ... END
    void update_statement();
    void insert_select(table_def& t, const std::vector<int>& targets);
    void bulk_insert();        // tds_script_bulk.cpp
    void accepted(const char* what);  // accepted without effect: one line
    bool starts_word(const token& t) const;  // a word that begins the next statement of a list
    // Tokens [begin, end) with variables, OBJECT_ID(...), NEXT VALUE FOR and
    // scalar subqueries replaced by literals, ready for the expression engine.
    std::vector<token> resolve_tokens(size_t begin, size_t end);
    // Rows of SELECT ... FROM t [JOIN ...] [WHERE ...]: a table whose columns
    // are named alias.column, and the rows that pass. `from` at FROM's token.
    struct source_rows {
        table_def table;
        std::vector<row> rows;
    };
    source_rows select_source(size_t from, size_t end);

    // Expressions of the script: over variables (and a row of one table).
    struct variable {
        std::string name;  // with its @, as declared
        type_desc type;
        cell value;
    };
    cell expression_value(size_t begin, size_t end, const type_desc* want, type_desc& type, const table_def* t = nullptr,
                          const row* r = nullptr);
    size_t expression_end(size_t from) const;  // first token after an expression at depth 0
    bool condition(size_t begin, size_t end, const table_def* t = nullptr, const row* r = nullptr);
    cell literal_or_expression(const column_def& c, const token& at, bool& is_default);
    variable* find_variable(const std::string& name);
    // A scalar user function's value: its body (DECLARE/SET/IF/RETURN) run
    // with the arguments as its parameters. Throws compute_error.
    scalar call_function(const std::string& schema, const std::string& name, const std::vector<scalar>& args);
    struct function_return {
        cell value;
    };
    int in_function_ = 0;
    type_desc function_type_;  // the result type of the function being run

    // The value a row gets for a column it does not give: a row version,
    // the column's default (evaluated per row), else NULL. `at` names the
    // line of an error.
    cell implicit_value(const column_def& c, const token& at);
    void add_column(table_def& t);

    // CREATE TABLE pieces.
    void column_definition(table_def& t);
    void table_constraint(table_def& t, std::string constraint_name);
    std::optional<type_desc> parse_type(bool& udt_nullable, bool& has_udt);
    void key_constraint(table_def& t, std::string cname, bool primary, const std::vector<std::string>& cols,
                        const std::vector<bool>& desc, int clustered);
    void foreign_key_tail(table_def& t, foreign_key fk);
    void column_list(std::vector<std::string>& cols, std::vector<bool>* desc);
    void index_options();
    void default_clause(table_def& t, column_def& c, std::string cname);
    // CHECK [NOT FOR REPLICATION] (condition), at CHECK: stored on t.
    void check_clause(table_def& t, std::string cname, const std::string& column, bool trusted = true);
    // AS expression of a computed column, after AS: its definition and type.
    void computed_expression(const table_def& t, column_def& c);
    literal value_literal();
    literal spatial_constructor();
    std::string generated_name(const char* prefix, const table_def& t, const std::string& col) const;

    catalog& cat_;
    std::string file_;
    std::string forced_db_;
    load_options options_;
    load_summary summary_;
    std::vector<variable> variables_;  // of the current batch
    bool noexec_ = false;
    bool read_only_ = false;           // a session's query: NEXT VALUE FOR is refused
    int64_t rowcount_ = 0;             // @@ROWCOUNT              // SET NOEXEC ON: statements are read, not run
    database_def* current_ = nullptr;
    bool quoted_identifier_ = true;
    date_order order_ = date_order::mdy;
    table_def* identity_insert_ = nullptr;

    // An open transaction: what ROLLBACK restores. Rows and added columns are
    // cut back, tables created inside it removed; identity values handed out
    // stay used, as on SQL Server.
    struct table_mark {
        table_def* table;
        size_t rows;
        std::vector<column_def> cols;
        std::vector<index_def> indexes;
        std::vector<foreign_key> fks;
    };
    struct database_mark {
        database_def* db;
        size_t tables, views, user_types, modules;
        std::vector<table_mark> marks;
    };
    int tran_count_ = 0;        // @@TRANCOUNT
    int tran_line_ = 0;         // line of the outermost BEGIN TRANSACTION
    std::string tran_name_;     // its name, if any
    std::vector<database_mark> tran_marks_;

    // The reading state of the caller of an inner batch or a function body
    // (tokens, position, batch text and line, variables), taken when made
    // and given back when it goes, however the inner text ends.
    class caller_state {
    public:
        explicit caller_state(script_loader& l);
        ~caller_state();
        caller_state(const caller_state&) = delete;
        caller_state& operator=(const caller_state&) = delete;

    private:
        script_loader& l_;
        std::vector<token> toks_;
        size_t pos_, stmt_start_;
        std::string_view batch_;
        int batch_line_;
        std::vector<variable> variables_;
    };

    std::vector<token> toks_;
    size_t pos_ = 0;
    size_t stmt_start_ = 0;
    std::string_view batch_;
    int batch_line_ = 1;
};

} // namespace tds
