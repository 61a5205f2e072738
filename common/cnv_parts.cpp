// Setters of the converter's parts.
#include "common/cnv_mssql.h"
#include "common/cnv_mysql.h"
#include "common/cnv_parts.h"

#include "TK/tk_singl.h"

void udb_converter::set_mode(std::int32_t mode)
{
    tk_trace(1, "udb_converter::set_mode(%d)", mode);
    m_mode = mode;
}

void udb_converter::set_current_table(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_current_mutex);
    m_current_table = name;
}

std::string udb_converter::current_table() const
{
    std::lock_guard<std::mutex> lock(m_current_mutex);
    return m_current_table;
}

mysql_converter_impl::mysql_converter_impl() { tk_trace(2, "mysql_converter_impl::ctor"); }

mysql_converter_impl::~mysql_converter_impl() { tk_trace(2, "mysql_converter_impl::dtor"); }

void mysql_converter_impl::store_mysql_settings(const std::string& host, const std::string& user,
                                                const std::string& password,
                                                const std::string& port)
{
    tk_trace(1, "mysql_converter_impl::store_mysql_settings(%s,%s,%s,%s)", host.c_str(),
             user.c_str(), tk_masked_secret, port.c_str());
    mysql_user = user;
    mysql_pswd = password;
    mysql_host = host;
    if (!port.empty()) mysql_port = port;
}

void mssql_converter_impl::set_mssql_login(const std::string& host, const std::string& user,
                                           const std::string& password)
{
    tk_trace(1, "mssql_converter_impl::set_mssql_login(%s,%s,%s)", host.c_str(), user.c_str(),
             tk_masked_secret);
    mssql_host = host;
    mssql_user = user;
    mssql_pswd = password;
}
