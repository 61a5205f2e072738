// SQL Server source errors: odb_exception, the translation of ODBC
// diagnostics to the HRESULT the OLE DB provider reports, and the OLE DB
// message table shown to the user.
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TK/tk_errco.h"

// HRESULT values used by the source side.
inline constexpr std::uint32_t odb_hr_fail = 0x80004005;             // E_FAIL
inline constexpr std::uint32_t odb_hr_invalid_arg = 0x80070057;      // E_INVALIDARG
inline constexpr std::uint32_t odb_hr_auth_failed = 0x80040E4D;      // DB_SEC_E_AUTH_FAILED
inline constexpr std::uint32_t odb_hr_no_table = 0x80040E37;         // DB_E_NOTABLE
inline constexpr std::uint32_t odb_hr_permission = 0x80040E09;       // DB_SEC_E_PERMISSIONDENIED
inline constexpr std::uint32_t odb_hr_integrity = 0x80040E2F;        // DB_E_INTEGRITYVIOLATION
inline constexpr std::uint32_t odb_hr_errors_in_command = 0x80040E14;  // DB_E_ERRORSINCOMMAND
inline constexpr std::uint32_t odb_hr_timeout = 0x80040E31;          // DB_E_ABORTLIMITREACHED

// The vendor's support address quoted by several messages.
inline constexpr const char* odb_support_address = "support@quillmarch.example";

// One ODBC diagnostic record as the driver reports it.
struct odb_diag_record {
    std::string sqlstate;  // five characters
    long native = 0;       // the server's error number (0 when none)
    std::string message;   // full text, vendor prefixes included
};

// The HRESULT the OLE DB provider reports for these diagnostics: the server's
// error number decides first (18456 refused login, 208 unknown object, 229/230
// permission, 102 syntax), then the SQLSTATEs in record order; E_FAIL otherwise.
std::uint32_t odb_hresult_of(const std::vector<odb_diag_record>& records);

// Splits a driver message into its bracketed vendor prefix ("[FreeTDS][SQL Server]")
// and the description that follows it.
void odb_split_message(std::string_view text, std::string& source, std::string& description);

// Whether the diagnostics tell of a wait that ran out (SQLSTATE HYT00,
// HYT01, or FreeTDS's timeout number 20003).
bool odb_is_timeout(const std::vector<odb_diag_record>& records);

// The level of a failure: 1 (stopping) when a statement lost its connection
// or waited longer than the source's timeout allows
// (SQLSTATE class 08, or FreeTDS's network error numbers, on a statement handle): the rows read so far are not the
// table, and going on would report a half-read source as converted. 0
// (recoverable) otherwise, a refused login included.
int odb_level_of(SQLSMALLINT handle_kind, const std::vector<odb_diag_record>& records);

// Reads every diagnostic record of a handle (none for a null handle).
std::vector<odb_diag_record> odb_read_diagnostics(SQLSMALLINT handle_kind, SQLHANDLE h);

// The SQL Server the connections are made to, as the user named it
// ("dbhost,1433"; mss_server_label): the messages of a lost connection and
// of a wait that ran out name it. Set before each login; "" names none.
void odb_set_server_name(std::string name);
std::string odb_server_name();

// One failed call of the source side. Level 0 (1 for a lost connection, see
// odb_level_of); code (HRESULT AND 0xFFFF) OR 0x80000; message = the first non-empty description, else "Unknown exception".
// A wait that ran out (odb_is_timeout) is DB_E_ABORTLIMITREACHED with
// "The SQL Server NAME did not answer [the login ]within N seconds (...)";
// a statement whose connection broke says "The connection to the SQL
// Server NAME was lost (...)" (NAME: odb_server_name()).
class odb_exception : public tk_exception {
public:
    // From the diagnostics of a handle; traces every record up to the one that
    // gives the message.
    odb_exception(SQLSMALLINT handle_kind, SQLHANDLE h);
    // From diagnostics already read, at the given level.
    explicit odb_exception(const std::vector<odb_diag_record>& records, int level = 0);
    // From an HRESULT without error records (message "Unknown exception" unless given).
    explicit odb_exception(std::uint32_t hresult, std::string message = {});

    std::uint32_t hresult() const noexcept { return m_hresult; }
    const std::string& source() const noexcept { return m_source; }

    // The code an HRESULT gives.
    static int code_of(std::uint32_t hresult) noexcept
    {
        return static_cast<int>((hresult & 0xFFFFu) | 0x80000u);
    }

private:
    struct handle_tag {};
    odb_exception(const std::vector<odb_diag_record>& records, SQLSMALLINT handle_kind, handle_tag);
    void extract_from_records(const std::vector<odb_diag_record>& records);

    std::uint32_t m_hresult = 0;
    std::string m_source;
};

// One entry of a code-to-message table.
struct odb_message_entry {
    int code;
    const char* text;
};

// The 27 OLE DB messages, in code order.
const std::vector<odb_message_entry>& odb_message_table();

// The table's text for a code, or nullptr.
const char* odb_message_for(int code);
