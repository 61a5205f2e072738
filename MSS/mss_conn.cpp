// ODBC connection string building for the SQL Server source.
#include "MSS/mss_conn.h"

#include "MSS/odb_hndl.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

std::string mss_server_label(std::string_view host)
{
    const mss_host h = mss_parse_host(host);
    if (!h.instance.empty()) return h.server + "\\" + h.instance;
    return h.port.empty() ? h.server : h.server + "," + h.port;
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

// FreeTDS's names of the encryption levels.
const char* freetds_encryption(mss_encryption e)
{
    switch (e) {
    case mss_encryption::off: return "off";
    case mss_encryption::optional: return "request";
    case mss_encryption::required: return "require";
    case mss_encryption::driver_default: break;
    }
    return nullptr;
}

// The process's FreeTDS configuration file: one section per server and TLS
// settings asked for, removed when the process ends.
class freetds_tls_file {
public:
    ~freetds_tls_file()
    {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }

    std::string section(const std::string& body)
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_bodies.size(); ++i)
            if (m_bodies[i] == body) return name(i);
        m_bodies.push_back(body);
        write();
        return name(m_bodies.size() - 1);
    }

private:
    static std::string name(std::size_t i) { return "tabulon_tls_" + std::to_string(i + 1); }

    void write()
    {
        if (m_path.empty()) {
            const char* dir = std::getenv("TMPDIR");
            std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tabulon-freetds-XXXXXX";
            const int fd = ::mkstemp(pattern.data());
            if (fd < 0) throw odb_exception(odb_hr_fail, "The SQL Server TLS settings cannot be written: " +
                                                             std::string(std::strerror(errno)) + ".");
            ::close(fd);
            m_path = pattern;
        }
        std::string text = "# The SQL Server connections of one Tabulon run (removed when it ends).\n";
        for (std::size_t i = 0; i < m_bodies.size(); ++i) text += "[" + name(i) + "]\n" + m_bodies[i];
        std::FILE* f = std::fopen(m_path.c_str(), "w");
        const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f && std::fclose(f) != 0) throw odb_exception(odb_hr_fail, "The SQL Server TLS settings cannot be written.");
        if (!written) throw odb_exception(odb_hr_fail, "The SQL Server TLS settings cannot be written.");
        // The driver reads its configuration from this file from now on.
        ::setenv("FREETDSCONF", m_path.c_str(), 1);
        tk_trace(2, "FreeTDS TLS settings in %s", m_path.c_str());
    }

    std::mutex m_mutex;
    std::string m_path;
    std::vector<std::string> m_bodies;
};

// A value of a FreeTDS configuration line: one line, and none of the
// characters that end a value or start a comment there.
std::string conf_value(const std::string& value, const char* what)
{
    if (value.empty() || value.find_first_of("\r\n;#\"") != std::string::npos || value.front() == ' ' ||
        value.back() == ' ' || value.find("  ") != std::string::npos)
        throw odb_exception(odb_hr_invalid_arg,
                            std::string("The ") + what +
                                " holds characters the FreeTDS configuration cannot carry (a line end, ;, #, "
                                "\" or blanks at its ends or side by side).");
    return value;
}

}  // namespace

std::string mss_freetds_tls_section(const std::string& server, const std::string& port,
                                    const std::string& instance, const mss_tls& tls)
{
    tk_trace(2, "mss_freetds_tls_section(%s)", server.c_str());
    std::string body = "\thost = " + conf_value(server, "SQL Server host name") + "\n";
    if (!port.empty()) body += "\tport = " + conf_value(port, "SQL Server port") + "\n";
    if (!instance.empty()) body += "\tinstance = " + conf_value(instance, "SQL Server instance name") + "\n";
    if (!tls.ca_file.empty()) {
        body += "\tca file = " + conf_value(tls.ca_file, "CA file name") + "\n";
        body += "\tcheck certificate hostname = yes\n";
    }
    if (const char* level = freetds_encryption(tls.encryption)) body += "\tencryption = " + std::string(level) + "\n";
    static freetds_tls_file file;
    return file.section(body);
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
    if (!login.tls.ca_file.empty()) {
        if (!freetds)
            throw odb_exception(odb_hr_invalid_arg,
                                "A CA file for the SQL Server connection is handed to the FreeTDS ODBC driver only.");
        // FreeTDS takes no CA file in its connection string: the server is
        // named by a configuration section that holds it.
        s += ";SERVERNAME=" + odb_brace(mss_freetds_tls_section(h.server, h.port, h.instance, login.tls));
    } else if (h.instance.empty() && freetds) {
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
    if (freetds) {
        if (const char* level = freetds_encryption(login.tls.encryption)) s += ";Encryption=" + std::string(level);
        s += ";TDS_Version=7.4;ClientCharset=UTF-8";
    } else if (login.tls.encryption == mss_encryption::required) {
        s += ";Encrypt=yes";
    } else if (login.tls.encryption == mss_encryption::off) {
        s += ";Encrypt=no";
    }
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
