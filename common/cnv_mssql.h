// mssql_converter_impl: the converter's MS SQL side: authentication choice and
// connection values. The MS SQL engine (mss_engine) and connect_mssql_server
// join this part as members and functions.
#pragma once

#include <string>

class mssql_converter_impl {
public:
    // Replaces host, user and password at once (the password is traced as
    // "***"). The Windows-authentication flag is set separately.
    void set_mssql_login(const std::string& host, const std::string& user,
                         const std::string& password);

    bool sec_log = false;      // "sec_log": Windows (integrated) authentication
    std::string mssql_host;    // "mssqlh"; empty = local server
    std::string mssql_user;    // "mssqlu"
    std::string mssql_pswd;    // "mssqlp"; never stored in the clear
};
