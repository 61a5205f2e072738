// The four catalogue readers of the SQL Server source: base tables, a
// table's primary key, the foreign keys that refer to a table, and a table's
// index columns. Each runs a documented catalogue procedure (present on every
// SQL Server from 7.0 on) and offers the columns the table reader needs.
#pragma once

#include <cstdlib>
#include <string>

#include "MSS/odb_recs.h"

// "[" + name + "]" with every ']' doubled: a name as a SQL Server identifier.
std::string mss_quote_name(const std::string& name);

// N'text' with every quote doubled: a text as a SQL Server string literal.
std::string mss_string_literal(const std::string& text);

// `name` as a LIKE pattern that matches only that name: the catalogue
// procedures that take patterns (sp_columns, sp_tables) read '[', '_' and '%'
// as wildcards, so each becomes a one-character set ("[[]", "[_]", "[%]").
std::string mss_like_literal(const std::string& name);

// A catalogue procedure's result read as an odb_recordset.
class odb_meta_data : public odb_recordset {
public:
    // Runs the statement on the session (null session: tk_mail_assertion).
    odb_meta_data(const odb_session_ptr& session, const std::string& sql);

protected:
    // "EXEC <proc> @<name_param>=[table]" and, when owner is set, ", @<owner_param>=[owner]".
    static std::string statement(const char* proc, const char* name_param, const std::string& table,
                                 const char* owner_param, const std::string& owner);
    // The same after the constructor's trace line "<ctor>(<table>)".
    static std::string keyed_statement(const char* ctor, const char* proc, const char* name_param,
                                       const std::string& table, const char* owner_param,
                                       const std::string& owner);
};

// Base tables of the database (views and system tables are left out), in
// owner and name order.
class odb_tl_meta_data : public odb_meta_data {
public:
    odb_tl_meta_data(const odb_session_ptr& session, const std::string& owner);
    std::string table_schema() { return text(1); }
    std::string table_name() { return text(2); }

protected:
    bool accept(const odb_record& record) const override;
};

// The primary-key columns of a table in key order.
class odb_pk_meta_data : public odb_meta_data {
public:
    odb_pk_meta_data(const odb_session_ptr& session, const std::string& table, const std::string& owner);
    std::string column_name() { return text(3); }
    std::string pk_name() { return text(5); }
};

// The foreign keys that refer to a table (it is their primary-key side),
// one row per column pair, in key order.
class odb_fk_meta_data : public odb_meta_data {
public:
    odb_fk_meta_data(const odb_session_ptr& session, const std::string& table, const std::string& owner);
    std::string pk_table_owner() { return text(1); }
    std::string pk_table_name() { return text(2); }
    std::string pk_column_name() { return text(3); }
    std::string fk_table_owner() { return text(5); }
    std::string fk_table_name() { return text(6); }
    std::string fk_column_name() { return text(7); }
    std::string fk_name() { return text(11); }
    // UPDATE_RULE and DELETE_RULE (0 CASCADE, 1 NO ACTION, 2 SET NULL,
    // 3 SET DEFAULT); -1 when the server gives none.
    int update_rule() { return rule(9); }
    int delete_rule() { return rule(10); }
    std::string pk_name() { return text(12); }

private:
    int rule(std::size_t column)
    {
        const std::string t = text(column);
        return t.empty() ? -1 : std::atoi(t.c_str());
    }
};

// The index columns of a table, in index and key order (table statistics
// rows are left out). An index is the primary key when its name is the
// table's primary-key name, given by the caller (empty: none).
class odb_id_meta_data : public odb_meta_data {
public:
    odb_id_meta_data(const odb_session_ptr& session, const std::string& table, const std::string& owner,
                     std::string primary_key_name = {});
    std::string index_name() { return text(5); }
    bool unique();
    bool primary_key();
    std::string column_name() { return text(8); }

protected:
    bool accept(const odb_record& record) const override;

private:
    std::string m_pk_name;
};
