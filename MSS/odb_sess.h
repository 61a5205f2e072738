// A logged-in SQL Server connection: the data source and session of the
// source side in one object, shared by the database, its tables and their
// commands (each holds a reference).
#pragma once

#include <memory>
#include <string>

#include "MSS/odb_hndl.h"

class odb_session {
public:
    // Logs in with the connection string and lifts the server's text-size
    // limit ("SET TEXTSIZE 2147483647"), so long text and image values arrive
    // whole. Throws odb_exception when the login or the statement fails. The
    // string (password included) is kept only to open sibling connections.
    explicit odb_session(std::string connection_string);
    odb_session(const odb_session&) = delete;
    odb_session& operator=(const odb_session&) = delete;

    // A second login with the same settings: a table's rows stream on their
    // own connection while the catalogue is read on this one.
    std::shared_ptr<odb_session> sibling() const;

    // Runs a statement and discards every result it gives.
    void execute_no_result(const std::string& sql);

    SQLHDBC dbc() const noexcept { return m_dbc.get(); }

private:
    std::string m_connection_string;
    odb_dbc m_dbc;
};

using odb_session_ptr = std::shared_ptr<odb_session>;
