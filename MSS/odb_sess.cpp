// Logged-in SQL Server connections of the source side.
#include "MSS/odb_watch.h"
#include "MSS/odb_sess.h"

#include "MSS/odb_exce.h"
#include "TK/tk_singl.h"

odb_session::odb_session(std::string connection_string)
    : m_connection_string(std::move(connection_string))
{
    // The connection is made first so that the SET runs on it. A failure of either throws out of
    // the constructor.
    m_dbc.connect(m_connection_string);
    execute_no_result("SET TEXTSIZE 2147483647");
}

std::shared_ptr<odb_session> odb_session::sibling() const
{
    // Each call logs in anew with the stored string. Nothing of this connection is shared.
    return std::make_shared<odb_session>(m_connection_string);
}

void odb_session::execute_no_result(const std::string& sql)
{
    odb_stmt stmt(m_dbc.get());
    const odb_wait_scope wait = odb_watch(stmt.get());
    SQLRETURN rc = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 static_cast<SQLINTEGER>(sql.size()));
    if (rc == SQL_NO_DATA) return;
    odb_check(rc, SQL_HANDLE_STMT, stmt.get());
    while ((rc = SQLMoreResults(stmt.get())) != SQL_NO_DATA) odb_check(rc, SQL_HANDLE_STMT, stmt.get());
}
