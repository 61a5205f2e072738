// mysql_converter_impl: the converter's MySQL side: the dump options and the
// MySQL connection values. The MySQL engine (sql_engine) and the connect /
// database operations join this part as members and functions.
#pragma once

#include <string>

#include "SQL/sql_engi.h"

class mysql_converter_impl {
public:
    mysql_converter_impl();
    ~mysql_converter_impl();
    mysql_converter_impl(const mysql_converter_impl&) = delete;
    mysql_converter_impl& operator=(const mysql_converter_impl&) = delete;

    // user, password and host are always replaced; port only when not empty.
    // The password is traced as "***".
    void store_mysql_settings(const std::string& host, const std::string& user,
                              const std::string& password, const std::string& port);

    dmp_options dump;                 // "dmp_*" values; creator text not saved
    std::string mysql_host;           // "host"; empty = local server
    std::string mysql_port = "3306";  // "port", decimal text
    std::string mysql_user;           // "user"
    std::string mysql_pswd;           // "pswd"; never stored in the clear
};
