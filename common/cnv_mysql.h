// mysql_converter_impl: the converter's MySQL side: the dump options, the
// MySQL connection values, the MySQL engine (sql_engine, created with this
// part) and the connect / database operations of a direct conversion
// (common/dest_mysql.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SQL/sql_engi.h"

class udb_database;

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

    // Connects the engine to the MySQL server with the stored host, user,
    // password and port. A port text that reads as 0 (no leading digits) or
    // above 65535: tk_exception "Invalid port number", level 1. A refused
    // connection: the server's error, level 1 (stopping).
    void connect_mysql_server();
    // Whether the database exists on the server. A check that fails (no
    // connection, access denied): the server's error, level 1.
    bool is_mysql_base_exist(const std::string& name);
    // Drops the database. Refused: the server's error, level 1.
    void del_mysql_base(const std::string& name);
    // Refuses a name the database-name validator rejects: tk_exception
    // level 1 with the message of the engine's syntax. The server's own
    // databases are refused first (check_mysql_dest).
    void check_mysql_db_name(const std::string& name);
    // Refuses a destination no run may write into, before anything is
    // dropped or created: the server's own databases (mysql,
    // information_schema, performance_schema, sys, any letter case).
    // tk_exception level 1 naming it. Needs no connection.
    void check_mysql_dest(const std::string& name);
    // Takes the server's lock of the destination database for this
    // connection, so a second run into the same database is refused while
    // this one runs (held until the connection ends). Held by another run:
    // tk_exception level 1 "Another conversion is writing into the MySQL
    // database '<name>'. ..."; a failing check: the server's error, level 1.
    void lock_mysql_dest(const std::string& name);
    // The destination of a direct run: the database `name` opened with mode
    // 8 (conversion modes 1 to 3) or 4 (mode 0) when it exists, created
    // otherwise (after check_mysql_dest and lock_mysql_dest); foreign-key
    // failures of the run go to the error handler. Failures: the server's
    // error, level 1.
    std::unique_ptr<udb_database> open_mysql_dest(const std::string& name, std::int32_t mode);

    sql_engine& mysql_engine() noexcept { return m_engine; }

    dmp_options dump;                 // "dmp_*" values; creator text not saved
    std::string mysql_host;           // "host"; empty = local server
    std::string mysql_port = "3306";  // "port", decimal text
    std::string mysql_user;           // "user"
    std::string mysql_pswd;           // "pswd"; never stored in the clear
    // On a Galera cluster, a table created without a primary key gets an
    // invisible key column (sql_engine::set_cluster_add_pk); not stored.
    bool galera_add_pk = false;

private:
    sql_engine m_engine;  // the process's MySQL engine (a single instance)
};
