// ODBC connection strings for the SQL Server source: driver choice, host
// forms and brace-quoting of every value.
#pragma once

#include <string>
#include <string_view>

// Encryption of the SQL Server connection.
enum class mss_encryption {
    driver_default,  // as the driver's own configuration says
    off,             // never encrypted
    optional,        // encrypted when the server offers it
    required,        // encrypted or refused
};

// The TLS settings of the SQL Server connections.
struct mss_tls {
    mss_encryption encryption = mss_encryption::driver_default;
    // The CA certificates the server's certificate (and its name) is checked
    // against; "" checks nothing. FreeTDS only: its connection string takes
    // no CA file, so the file reaches the driver through a configuration
    // section of the run's own (mss_freetds_tls_section).
    std::string ca_file;
};

// The login settings a connection is made from.
struct mss_login {
    std::string host;      // "", host, host,port or host\instance
    std::string user;      // SQL Server login (ignored when integrated)
    std::string password;  // its password (ignored when integrated)
    bool integrated = false;  // Windows authentication: the driver's Kerberos login
    mss_tls tls;
};

// The name of a FreeTDS configuration section that holds the server, the
// CA file and the encryption (written into a file of the process's own,
// 0600, which FREETDSCONF names from then on; removed when the process
// ends). A value the configuration file cannot carry (a line end, ';', '#'
// or '"') raises odb_exception.
std::string mss_freetds_tls_section(const std::string& server, const std::string& port,
                                    const std::string& instance, const mss_tls& tls);

// A host text split into its parts.
struct mss_host {
    std::string server;    // host name or address; 127.0.0.1 for the local server
    std::string port;      // empty unless given as host,port
    std::string instance;  // empty unless given as host\instance
};

// Splits "", "host", "host,port" and "host\instance" (an empty host part
// means the local server, 127.0.0.1).
mss_host mss_parse_host(std::string_view host);

// The server as messages name it: "dbhost", "dbhost,1433" or
// "dbhost\\SALES" (127.0.0.1 for the local server).
std::string mss_server_label(std::string_view host);

// How a driver reads a braced attribute value.
enum class odb_brace_style {
    standard,  // '}' doubled inside the braces: a;b}c -> {a;b}}c}
    freetds,   // FreeTDS ends the value at the first '}' followed by ';' or the
               // end and has no escape: a;b}c -> {a;b}c}; "};" cannot be sent
};

// The brace style of a driver name (FreeTDS by its name or library file).
odb_brace_style odb_brace_style_of(std::string_view driver);

// One ODBC attribute value in braces. A value the driver could not read back
// unchanged (FreeTDS: one holding "};") raises odb_exception: it is never
// sent in a form that could end the value early and add attributes.
std::string odb_brace(std::string_view value, odb_brace_style style = odb_brace_style::standard);

// The driver named by TABULON_MSSQL_DRIVER, else "FreeTDS".
std::string mss_driver_name();

// The text in ISO-8859-1, the only encoding the FreeTDS driver reads a
// connection string in. A character beyond it (or text that is not UTF-8)
// raises odb_exception with a message that says so.
std::string mss_latin1_connection_string(std::string_view text);

// The connection string for a database (empty: the login's default database),
// for FreeTDS in ISO-8859-1 (mss_latin1_connection_string).
// Every value is brace-quoted in the driver's style; FreeTDS gets the port
// as PORT and is asked for TDS 7.4 and UTF-8 text, other drivers get
// SERVER=host,port. Encryption: FreeTDS's Encryption=off|request|require
// (with a CA file the server is named by SERVERNAME= of the run's own
// section); other drivers get Encrypt=no|yes for off and required, and
// refuse a CA file (odb_exception).
std::string mss_connection_string(const mss_login& login, std::string_view database);

// The same text with the password replaced by "***", for the journal.
std::string mss_masked_connection_string(const mss_login& login, std::string_view database);

// The ODBC driver manager's version (SQL_DM_VER, "03.52.0016.0000"), or ""
// when it does not tell it; for --version.
std::string mss_driver_manager_version();
