// ODBC connection string building for the SQL Server source.
#include "MSS/mss_conn.h"

#include <cstdlib>

#include "TK/tk_singl.h"

mss_host mss_parse_host(std::string_view host)
{
    mss_host out;
    std::string_view server = host;
    if (auto slash = host.find('\\'); slash != std::string_view::npos) {
        server = host.substr(0, slash);
        out.instance.assign(host.substr(slash + 1));
    } else if (auto comma = host.find(','); comma != std::string_view::npos) {
        server = host.substr(0, comma);
        out.port.assign(host.substr(comma + 1));
    }
    while (!server.empty() && server.front() == ' ') server.remove_prefix(1);
    while (!server.empty() && server.back() == ' ') server.remove_suffix(1);
    out.server = server.empty() ? std::string("127.0.0.1") : std::string(server);
    return out;
}

std::string odb_brace(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out += '{';
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::string mss_driver_name()
{
    const char* name = std::getenv("TABULON_MSSQL_DRIVER");
    return name && *name ? std::string(name) : std::string("FreeTDS");
}

namespace {

std::string build(const mss_login& login, std::string_view database, std::string_view password)
{
    mss_host h = mss_parse_host(login.host);
    std::string s = "DRIVER=" + odb_brace(mss_driver_name());
    if (h.instance.empty()) {
        s += ";SERVER=" + odb_brace(h.server);
        if (!h.port.empty()) s += ";PORT=" + odb_brace(h.port);
    } else {
        s += ";SERVER=" + odb_brace(h.server + "\\" + h.instance);
    }
    if (!database.empty()) s += ";DATABASE=" + odb_brace(database);
    if (login.integrated) {
        // No user name: FreeTDS then logs in with Kerberos; other drivers read the flag.
        s += ";Trusted_Connection=Yes";
    } else {
        s += ";UID=" + odb_brace(login.user);
        s += ";PWD=" + odb_brace(password);
    }
    s += ";TDS_Version=7.4;ClientCharset=UTF-8";
    return s;
}

}  // namespace

std::string mss_connection_string(const mss_login& login, std::string_view database)
{
    return build(login, database, login.password);
}

std::string mss_masked_connection_string(const mss_login& login, std::string_view database)
{
    return build(login, database, tk_masked_secret);
}
