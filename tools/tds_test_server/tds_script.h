// T-SQL script loader: reads the subset that sample database scripts use
// (GO batches, SET options, CREATE DATABASE/USE, CREATE TABLE, CREATE INDEX,
// ALTER TABLE ADD column/CONSTRAINT, sp_addtype/CREATE TYPE, INSERT ...
// VALUES, SET IDENTITY_INSERT, BEGIN/COMMIT/ROLLBACK TRANSACTION) into the
// catalogue. Scripts may be UTF-8 (with or without a byte-order mark) or
// UTF-16 with a byte-order mark, as SQL Server's tools save them. Batches it
// does not understand (views, procedures, IF ..., DROP ...) are skipped with
// one line on stderr; a malformed script is refused with file, line and reason.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tds_catalog.h"
#include "tds_lexer.h"
#include "tds_literals.h"

namespace tds {

// A script that cannot be loaded: "file:line: reason".
struct script_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class script_loader {
public:
    // db_name: the database the objects go to (NAME=); empty to take it from
    // the script's CREATE DATABASE/USE, else from the file's base name.
    script_loader(catalog& cat, std::string file, std::string db_name);

    // Loads the whole script (its bytes as read from the file); throws script_error.
    void load(std::string_view text);

private:
    struct skip_batch {};  // the rest of the batch is not understood

    void run_batch(std::string_view text, int first_line);
    void statement();
    [[noreturn]] void fail(const std::string& reason) const;
    [[noreturn]] void fail_at(const token& t, const std::string& reason) const;
    void skip(const char* why);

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
    void begin_transaction();
    void end_transaction(bool commit);
    std::string transaction_name();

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
        size_t tables, views, user_types;
        std::vector<table_mark> marks;
    };
    int tran_count_ = 0;        // @@TRANCOUNT
    int tran_line_ = 0;         // line of the outermost BEGIN TRANSACTION
    std::string tran_name_;     // its name, if any
    std::vector<database_mark> tran_marks_;

    std::vector<token> toks_;
    size_t pos_ = 0;
    size_t stmt_start_ = 0;
    std::string_view batch_;
    int batch_line_ = 1;
};

} // namespace tds
