// The converter's MS SQL side: logging the engine in with the stored values.
#include "common/cnv_mssql.h"

#include "TK/tk_singl.h"

bool mssql_converter_impl::connect_mssql_server()
{
    tk_trace(1, "mssql_converter_impl::connect_mssql_server");
    return mss_connect_server(sec_log, mssql_host, mssql_user, mssql_pswd);
}

bool mssql_converter_impl::is_mssql_base_exist(const std::string& name)
{
    return m_engine.is_db_exist(name);
}
