// odb_exception: ODBC diagnostics turned into the provider's HRESULT, traced
// record by record, and the OLE DB message table.
#include "MSS/odb_exce.h"
#include "MSS/odb_watch.h"

#include <sqlext.h>

#include <array>
#include <mutex>
#include <string>

#include "MSS/odb_hndl.h"
#include "TK/tk_singl.h"

namespace {

struct native_rule {
    long native;
    std::uint32_t hresult;
};

struct state_rule {
    const char* prefix;  // SQLSTATE or its leading class
    std::uint32_t hresult;
};

// The server's error number decides first: it is the most specific fact.
constexpr std::array<native_rule, 6> k_native_rules{{
    {18456, odb_hr_auth_failed},  // login failed
    {208, odb_hr_no_table},       // invalid object name
    {229, odb_hr_permission},     // permission denied on object
    {230, odb_hr_permission},     // permission denied on column
    {102, odb_hr_errors_in_command},  // incorrect syntax
    {2812, odb_hr_errors_in_command}, // unknown stored procedure
}};

// Then the SQLSTATEs, exact states before classes.
constexpr std::array<state_rule, 9> k_state_rules{{
    {"28000", odb_hr_auth_failed},
    {"08001", odb_hr_fail},
    {"08S01", odb_hr_fail},
    {"08004", odb_hr_fail},
    {"42S02", odb_hr_no_table},
    {"23000", odb_hr_integrity},
    {"42000", odb_hr_errors_in_command},
    {"42S22", odb_hr_errors_in_command},
    {"37000", odb_hr_errors_in_command},
}};

}  // namespace

std::uint32_t odb_hresult_of(const std::vector<odb_diag_record>& records)
{
    for (const auto& r : records)
        for (const auto& rule : k_native_rules)
            if (r.native == rule.native) return rule.hresult;
    for (const auto& r : records)
        for (const auto& rule : k_state_rules)
            if (r.sqlstate == rule.prefix) return rule.hresult;
    return odb_hr_fail;
}

void odb_split_message(std::string_view text, std::string& source, std::string& description)
{
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == '[') {
        std::size_t close = text.find(']', pos);
        if (close == std::string_view::npos) break;
        pos = close + 1;
    }
    source.assign(text.substr(0, pos));
    description.assign(text.substr(pos));
}

std::vector<odb_diag_record> odb_read_diagnostics(SQLSMALLINT handle_kind, SQLHANDLE h)
{
    std::vector<odb_diag_record> out;
    if (h == SQL_NULL_HANDLE) return out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        std::string text(1024, '\0');
        SQLRETURN rc = SQLGetDiagRec(handle_kind, h, i, state, &native,
                                     reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLSMALLINT>(text.size()), &len);
        if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(text.size())) {
            text.assign(static_cast<std::size_t>(len) + 1, '\0');
            rc = SQLGetDiagRec(handle_kind, h, i, state, &native,
                               reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLSMALLINT>(text.size()), &len);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        text.resize(std::min<std::size_t>(static_cast<std::size_t>(len), text.size()));
        out.push_back({reinterpret_cast<const char*>(state), static_cast<long>(native), std::move(text)});
    }
    return out;
}

namespace {
// FreeTDS's own numbers for a connection that broke under a statement (it
// reports them with SQLSTATE 01000): timeout, read failed, write failed,
// unexpected end of the stream, connection dead.
constexpr std::array<long, 5> k_lost_connection_natives{20003, 20004, 20006, 20017, 20047};
}  // namespace

bool odb_is_timeout(const std::vector<odb_diag_record>& records)
{
    if (odb_wait_fired()) return true;  // the watchdog ended the call
    for (const auto& r : records)
        if (r.sqlstate == "HYT00" || r.sqlstate == "HYT01" || r.native == 20003) return true;
    return false;
}

int odb_level_of(SQLSMALLINT handle_kind, const std::vector<odb_diag_record>& records)
{
    // A server that stopped answering, at a statement or at the login of a
    // table's session, stops the run: every later wait would be as long.
    if (odb_is_timeout(records)) return 1;
    if (handle_kind != SQL_HANDLE_STMT) return 0;
    for (const auto& r : records) {
        if (r.sqlstate.rfind("08", 0) == 0) return 1;
        for (long n : k_lost_connection_natives)
            if (r.native == n) return 1;
    }
    return 0;
}

odb_exception::odb_exception(SQLSMALLINT handle_kind, SQLHANDLE h)
    : odb_exception(odb_read_diagnostics(handle_kind, h), handle_kind, handle_tag{})
{
}

namespace {
std::mutex g_server_mutex;
std::string g_server_name;

// "the SQL Server" followed by its name when one is known.
std::string named_server()
{
    const std::string name = odb_server_name();
    return name.empty() ? std::string("SQL Server") : "SQL Server " + name;
}
}  // namespace

void odb_set_server_name(std::string name)
{
    tk_trace(2, "odb_set_server_name(%s)", name.c_str());
    std::lock_guard lock(g_server_mutex);
    g_server_name = std::move(name);
}

std::string odb_server_name()
{
    std::lock_guard lock(g_server_mutex);
    return g_server_name;
}

odb_exception::odb_exception(const std::vector<odb_diag_record>& records, SQLSMALLINT handle_kind, handle_tag)
    : odb_exception(records, odb_level_of(handle_kind, records))
{
    if (!odb_is_timeout(records)) {
        // A statement whose connection broke: said in words, with the server.
        if (level() == 1)
            set_message("The connection to the " + named_server() + " was lost (" + message() +
                        "). The conversion stopped.");
        return;
    }
    // A server that stopped answering: said in words, with the wait.
    const odb_timeouts waits = odb_get_timeouts();
    const unsigned s = handle_kind == SQL_HANDLE_STMT ? waits.query_s : waits.login_s;
    m_hresult = odb_hr_timeout;
    set_code(code_of(m_hresult));
    set_message("The " + named_server() + " did not answer " + (handle_kind == SQL_HANDLE_STMT ? "" : "the login ") +
                "within " + std::to_string(s) + (s == 1 ? " second" : " seconds") + " (" + message() +
                "). The conversion stopped.");
}

odb_exception::odb_exception(const std::vector<odb_diag_record>& records, int level) : tk_exception(level)
{
    m_hresult = odb_hresult_of(records);
    set_code(code_of(m_hresult));
    tk_trace(1, "odb_exception::odb_exception(%08X)", static_cast<unsigned>(m_hresult));
    if (records.empty()) {
        tk_trace(2, "dump_error: GetErrorInfo failed");
        return;
    }
    tk_trace(2, "Got IErrorRecords");
    extract_from_records(records);
}

odb_exception::odb_exception(std::uint32_t hresult, std::string message)
    : tk_exception(std::move(message), code_of(hresult), 0), m_hresult(hresult)
{
    tk_trace(1, "odb_exception::odb_exception(%08X)", static_cast<unsigned>(m_hresult));
}

void odb_exception::extract_from_records(const std::vector<odb_diag_record>& records)
{
    tk_trace(2, "odb_exception::extract_from_records");
    tk_trace(1, "Got %d record(s)", static_cast<int>(records.size()));
    int i = 0;
    bool have_message = false;
    for (const auto& r : records) {
        tk_trace(3, "HRESULT:\t0x%08X", static_cast<unsigned>(odb_hresult_of({r})));
        tk_trace(3, "SQLSTATE:\t%s", r.sqlstate.c_str());
        tk_trace(3, "Native Error:\t%ld", r.native);
        std::string source, description;
        odb_split_message(r.message, source, description);
        tk_trace(1, "odb_exception::error_info_dispatcher::ctor");
        if (!source.empty()) {
            tk_trace(1, "Processing source");
            tk_trace(3, "Source:\t\t%s\n", source.c_str());
            if (!have_message) m_source = source;
        }
        if (!description.empty()) {
            tk_trace(1, "Processing description");
            tk_trace(3, "Error message:\t%s", description.c_str());
        }
        tk_trace(1, "Process %d record: msg=%s, source=%s", i, description.c_str(), source.c_str());
        ++i;
        // The first record with a description gives the message; the later
        // records are still traced, they often tell why (08001 after 18456).
        if (!description.empty() && !have_message) {
            set_message(description);
            have_message = true;
        }
    }
}

const std::vector<odb_message_entry>& odb_message_table()
{
    static const std::string contact = std::string("Contact to ") + odb_support_address;
    static const std::string t07 = "A literal value could not be converted to the correct type." + contact + " for the solution.";
    static const std::string t11 = "Invalid column ID. " + contact + " for the solution.";
    static const std::string t13 = "Invalid value. " + contact + " for the solution.";
    static const std::string t21 = "Errors occurred. " + contact + " for the solution.";
    static const std::string t3c = "Invalid table ID. " + contact + " for the solution.";
    static const std::string t57 = "A literal value overflowed the range of the type of the associated column.\n" + contact + " for the solution.";
    static const std::string t72 = "The index ID is invalid. " + contact + "\nfor the solution.";
    static const std::vector<odb_message_entry> table{
        {0x80E03, "Given values violate the database schema."},
        {0x80E07, t07.c_str()},
        {0x80E09, "You are not allowed to access MS SQL database. Ask your\nsystem administrator to grant you necessary privileges."},
        {0x80E11, t11.c_str()},
        {0x80E13, t13.c_str()},
        {0x80E17, "A data source with the specified name already exists."},
        {0x80E1D, "Requested conversion is not supported."},
        {0x80E21, t21.c_str()},
        {0x80E2F, "The specified record violates the integrity constraints.\nSee 'Troubleshooting' article of the product documentation\nfor solution."},
        {0x80E30, "The given type name was unrecognized."},
        {0x80E34, "The specified index already exists."},
        {0x80E35, "The specified index does not exist."},
        {0x80E37, "The specified table does not exist."},
        {0x80E3A, "A specified precision was invalid."},
        {0x80E3B, "A specified scale was invalid."},
        {0x80E3C, t3c.c_str()},
        {0x80E3D, "A specified type was invalid."},
        {0x80E3E, "A column ID was occurred more than once in the specification."},
        {0x80E3F, "The specified table already exists."},
        {0x80E42, "The specified record number is invalid."},
        {0x80E4D, "Invalid user name or password."},
        {0x80E55, "The specified column did not exist."},
        {0x80E57, t57.c_str()},
        {0x80E65, "The supplied columnID was invalid."},
        {0x80E72, t72.c_str()},
        {0x80EC1, "One or more column types are incompatible; conversion errors will\noccur during copying."},
        {0x80EDA, t21.c_str()},
    };
    return table;
}

const char* odb_message_for(int code)
{
    for (const auto& e : odb_message_table())
        if (e.code == code) return e.text;
    return nullptr;
}
