// ODBC connection string building for the SQL Server source.
#include "MSS/mss_conn.h"

#include "MSS/odb_hndl.h"

#include <cctype>
#include <cstdlib>

#include "MSS/odb_exce.h"

#include "TK/tk_singl.h"
#include "TK/tk_utils.h"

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

odb_brace_style odb_brace_style_of(std::string_view driver)
{
    std::string lower;
    for (char c : driver) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("freetds") != std::string::npos || lower.find("tdsodbc") != std::string::npos
               ? odb_brace_style::freetds
               : odb_brace_style::standard;
}

std::string odb_brace(std::string_view value, odb_brace_style style)
{
    if (style == odb_brace_style::freetds && value.find("};") != std::string_view::npos)
        throw odb_exception(odb_hr_invalid_arg,
                            "A connection value holds the characters }; which the ODBC driver cannot receive.");
    std::string out;
    out.reserve(value.size() + 2);
    out += '{';
    for (char c : value) {
        out += c;
        if (c == '}' && style == odb_brace_style::standard) out += '}';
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
    const std::string driver = mss_driver_name();
    const odb_brace_style style = odb_brace_style_of(driver);
    auto odb_brace = [style](std::string_view v) { return ::odb_brace(v, style); };
    const bool freetds = style == odb_brace_style::freetds;
    std::string s = "DRIVER=" + odb_brace(driver);
    if (h.instance.empty() && freetds) {
        s += ";SERVER=" + odb_brace(h.server);
        if (!h.port.empty()) s += ";PORT=" + odb_brace(h.port);
    } else if (h.instance.empty()) {
        // Other SQL Server drivers take the port in the server value.
        s += ";SERVER=" + odb_brace(h.port.empty() ? h.server : h.server + "," + h.port);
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
    if (freetds) s += ";TDS_Version=7.4;ClientCharset=UTF-8";
    return s;
}

}  // namespace

std::string mss_latin1_connection_string(std::string_view text)
{
    std::u16string wide;
    const std::string utf8(text);
    if (!tk_to_wide(utf8.c_str(), wide))
        throw odb_exception(odb_hr_fail, "The SQL Server login holds text that is not UTF-8.");
    std::string out;
    out.reserve(wide.size());
    for (char16_t c : wide) {
        if (c > 0xFF)
            throw odb_exception(odb_hr_fail,
                                "The SQL Server login (host, user, password or database name) holds a character "
                                "outside ISO-8859-1 (Latin-1), which the FreeTDS ODBC driver cannot take: it "
                                "reads the values of its connection string as ISO-8859-1.");
        out += static_cast<char>(c);
    }
    return out;
}

std::string mss_connection_string(const mss_login& login, std::string_view database)
{
    std::string s = build(login, database, login.password);
    // The FreeTDS driver reads the values of the connection string as
    // ISO-8859-1 whatever ClientCharset says: given UTF-8, a password with
    // a non-ASCII character would never match.
    if (odb_brace_style_of(mss_driver_name()) == odb_brace_style::freetds) return mss_latin1_connection_string(s);
    return s;
}

std::string mss_masked_connection_string(const mss_login& login, std::string_view database)
{
    return build(login, database, tk_masked_secret);
}

std::string mss_driver_manager_version()
{
    tk_trace(2, "mss_driver_manager_version");
    try {
        odb_dbc dbc;
        SQLCHAR text[64] = {};
        SQLSMALLINT size = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc.get(), SQL_DM_VER, text, sizeof text, &size))) return {};
        return reinterpret_cast<const char*>(text);
    } catch (const tk_exception&) {
        return {};
    }
}
