// The expression part of the query translator (internal to SQL/): values,
// conditions, CASE, CAST/CONVERT and the T-SQL functions with a MySQL form
// of the same result. The query translator derives from it and resolves
// column names and subqueries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "SQL/sql_select.h"
#include "SQL/sql_tsql_lex.h"

namespace sql_select_detail {

struct refusal {
    std::string why;
};

using token = tsql_token;

struct node {
    node() = default;
    node(std::string text, sql_value_kind kind) : sql(std::move(text)), k(kind) {}
    std::string sql;
    sql_value_kind k = sql_value_kind::other;
    bool literal = false;  // a string literal (its value in `value`)
    std::string value;
};

bool numeric(sql_value_kind k);
// The kind of an arithmetic result by SQL Server's type precedence.
sql_value_kind wider(sql_value_kind a, sql_value_kind b);
std::string quote_name(const std::string& name);
std::string string_literal(const std::string& value);

class expr_reader {
public:
    expr_reader(std::vector<tsql_token> toks, const sql_target& t, const sql_variables& vars);
    virtual ~expr_reader() = default;

    const token& peek(std::size_t ahead = 0) const;
    const token& take();
    static bool is_word(const token& t, const char* word);
    bool accept_word(const char* word);
    void expect_word(const char* word);
    bool is_op(const char* op) const;
    bool accept_op(const char* op);
    void expect_op(const char* op);
    void expect_end() const;
    // A name of one or more parts (a.b.c); the parts.
    std::vector<std::string> name_parts();
    std::string name_token();

    // A condition (boolean) or a value.
    node any_expression();
    node condition();
    node value();

    std::size_t position() const { return m_pos; }
    void seek(std::size_t pos) { m_pos = pos; }

protected:
    // A column named by its parts.
    virtual node column(const std::vector<std::string>& parts) = 0;
    // A subquery used as a value (the reader is just past its "(").
    virtual node subquery() = 0;
    // A subquery of IN / EXISTS: its MySQL text.
    virtual std::string subquery_list() = 0;

    [[noreturn]] void not_understood() const;

    std::vector<tsql_token> m_toks;
    std::size_t m_pos = 0;
    const sql_target& m_target;
    const sql_variables& m_vars;

private:
    node logical_or();
    node logical_and();
    node logical_not();
    node predicate();
    node additive();
    node multiplicative();
    node unary();
    node primary();
    node case_expression();
    node cast(bool convert);
    node function(const std::string& name);
    node date_function(const std::string& fn);
    void comparable(node& l, node& r) const;
    node arithmetic(const node& l, const node& r, const std::string& op) const;
};

}  // namespace sql_select_detail
