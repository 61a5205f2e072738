// mssql_converter_impl: the converter's MS SQL side: authentication choice and
// connection values, the MS SQL engine (mss_engine, created with this part)
// and the login to the server (common/cnv_mssql.cpp).
#pragma once

#include <string>

#include "MSS/mss_engi.h"

class mssql_converter_impl {
public:
    mssql_converter_impl() = default;
    mssql_converter_impl(const mssql_converter_impl&) = delete;
    mssql_converter_impl& operator=(const mssql_converter_impl&) = delete;

    // Replaces host, user and password at once (the password is traced as
    // "***"). The Windows-authentication flag is set separately.
    void set_mssql_login(const std::string& host, const std::string& user,
                         const std::string& password);

    // Logs the MS SQL engine in with the stored values: Windows
    // authentication when sec_log is set, else host, user and password.
    // Failures are the engine's odb_exception (level 0, mapped code).
    bool connect_mssql_server();
    // Whether the logged-in server has the database.
    bool is_mssql_base_exist(const std::string& name);

    mss_engine& mssql_engine() noexcept { return m_engine; }

    bool sec_log = false;      // "sec_log": Windows (integrated) authentication
    std::string mssql_host;    // "mssqlh"; empty = local server
    std::string mssql_user;    // "mssqlu"
    std::string mssql_pswd;    // "mssqlp"; never stored in the clear

private:
    mss_engine m_engine;  // the process's MS SQL engine (a single instance)
};
