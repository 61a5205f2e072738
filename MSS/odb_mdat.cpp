// Catalogue readers over sp_tables, sp_pkeys, sp_fkeys and sp_statistics.
#include "MSS/odb_mdat.h"

#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

std::string mss_quote_name(const std::string& name)
{
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    out += ']';
    return out;
}

std::string mss_string_literal(const std::string& text)
{
    std::string out = "N'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string mss_like_literal(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '[' || c == '_' || c == '%') out += std::string("[") + c + "]";
        else out += c;
    }
    return out;
}

namespace {
const odb_session_ptr& checked_session(const odb_session_ptr& session)
{
    tk_trace(1, "odb_meta_data::ctor");
    TK_ASSERT(session != nullptr);
    return session;
}
}  // namespace

odb_meta_data::odb_meta_data(const odb_session_ptr& session, const std::string& sql)
    : odb_recordset(checked_session(session), sql)
{
    tk_trace(1, "odb_meta_data::internal_initialize");
}

std::string odb_meta_data::keyed_statement(const char* ctor, const char* proc, const char* name_param,
                                           const std::string& table, const char* owner_param,
                                           const std::string& owner)
{
    tk_trace(1, "%s(%s)", ctor, table.c_str());
    return statement(proc, name_param, table, owner_param, owner);
}

std::string odb_meta_data::statement(const char* proc, const char* name_param, const std::string& table,
                                     const char* owner_param, const std::string& owner)
{
    std::string sql = std::string("EXEC ") + proc + " @" + name_param + "=" + mss_quote_name(table);
    if (!owner.empty()) sql += std::string(", @") + owner_param + "=" + mss_quote_name(owner);
    return sql;
}

namespace {
std::string tl_statement(const std::string& owner)
{
    tk_trace(1, "odb_tl_meta_data::ctor");
    return owner.empty() ? std::string("EXEC sp_tables")
                         : "EXEC sp_tables @table_owner=" + mss_quote_name(mss_like_literal(owner));
}
}  // namespace

odb_tl_meta_data::odb_tl_meta_data(const odb_session_ptr& session, const std::string& owner)
    : odb_meta_data(session, tl_statement(owner))
{
}

bool odb_tl_meta_data::accept(const odb_record& record) const
{
    return record.size() > 3 && record[3].to_string() == "TABLE";
}

odb_pk_meta_data::odb_pk_meta_data(const odb_session_ptr& session, const std::string& table,
                                   const std::string& owner)
    : odb_meta_data(session, keyed_statement("odb_pk_meta_data::ctor", "sp_pkeys", "table_name", table, "table_owner", owner))
{
}

odb_fk_meta_data::odb_fk_meta_data(const odb_session_ptr& session, const std::string& table,
                                   const std::string& owner)
    : odb_meta_data(session, keyed_statement("odb_fk_meta_data::ctor", "sp_fkeys", "pktable_name", table, "pktable_owner", owner))
{
}

odb_id_meta_data::odb_id_meta_data(const odb_session_ptr& session, const std::string& table,
                                   const std::string& owner, std::string primary_key_name)
    : odb_meta_data(session, keyed_statement("odb_id_meta_data::ctor", "sp_statistics", "table_name", table, "table_owner", owner)),
      m_pk_name(std::move(primary_key_name))
{
}

bool odb_id_meta_data::accept(const odb_record& record) const
{
    // TYPE 0 is the table's statistics row, without an index name.
    return record.size() > 8 && !record[5].is_null() && record[6].to_long() != 0;
}

bool odb_id_meta_data::unique()
{
    return get_item() && (*get_item())[3].to_long() == 0;  // NON_UNIQUE = 0
}

bool odb_id_meta_data::primary_key()
{
    return !m_pk_name.empty() && tk_iequal(index_name(), m_pk_name);
}
