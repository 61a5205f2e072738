// The MySQL engine: version word, shared flags, identifier quoting and the
// choice of validators (the live-server operations join it later).
#include "SQL/sql_engi.h"

#include <mysql.h>

#include "SQL/sql_exce.h"
#include "TK/tk_errco.h"
#include "UDB/udb_vali.h"

// The length test skips names of another length before any byte is compared. Only the name's ASCII
// capitals are folded to lower case, because every listed entry is already lower case. So "SYS" or
// "Sys" matches "sys", "sysx" is dropped by length, and bytes outside A to Z must match exactly.
bool sql_is_system_schema(std::string_view name) noexcept
{
    static constexpr std::string_view system[] = {"mysql", "information_schema",
                                                  "performance_schema", "sys"};
    for (std::string_view s : system) {
        if (s.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            // This folds one byte: 'M' becomes 'M' - 'A' + 'a', which is 'm'. Any other byte is
            // compared unchanged, so a non-ASCII name never matches.
            same = (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == static_cast<unsigned char>(s[i]);
        }
        if (same) return true;
    }
    return false;
}

// The trace comes before the throw so the refusal stays in the log even if the exception is caught
// and reworded. The level-1 message begins with the name in single quotes.
void sql_refuse_system_schema(const std::string& name)
{
    if (!sql_is_system_schema(name)) return;
    tk_trace(3, "Refused system database '%s' as the destination", name.c_str());
    throw tk_exception("'" + name + "'" + sql_msg_system_schema, 1);
}

// The modern flag decides first, so modern with new_version false still gives the modern word.
// Only when modern is off does new_version choose between the new and old words.
std::uint32_t dmp_syntax_version(const dmp_options& options) noexcept
{
    if (options.modern) return dmp_ver_modern;
    return options.new_version ? dmp_ver_new : dmp_ver_old;
}

const char* dmp_line_break(const dmp_options& options) noexcept
{
    // Only 0 selects CR LF; every other stored value, not just 1, gives LF.
    return options.line_break == 0 ? "\r\n" : "\n";
}

// This is the deleter of m_mysql, so replacing the handle in reset_handle or destroying the engine
// closes the client structure it holds.
void sql_engine::mysql_closer::operator()(st_mysql* handle) const noexcept
{
    ::mysql_close(handle);
}

// The handle is prepared here, so handle() has a client structure from construction on, before any
// connect.
sql_engine::sql_engine()
{
    tk_trace(1, "sql_engine::initialize");
    reset_handle();
}

sql_engine::~sql_engine()
{
    // Run locks are released first, while the handle can still reach the server; release_run_locks
    // is noexcept, so the destructor cannot throw here.
    release_run_locks();
    // The handle is released (and a connection closed) by its owner.
    m_connected = false;
}

// A bare version word always means plain MySQL, with collations left to the version (0). A MariaDB
// flavour or collation set from an earlier set_target does not survive this call.
void sql_engine::set_version(std::uint32_t version)
{
    tk_trace(1, "sql_engine::set_version(%08X)", version);
    m_version = version;
    m_mariadb = false;
    m_collations = 0;
}

void sql_engine::set_target(const sql_target& target)
{
    tk_trace(1, "sql_engine::set_target(%08X, %d)", target.version, target.mariadb ? 1 : 0);
    m_version = target.version;
    m_mariadb = target.mariadb;
    m_collations = target.collations;
}

// Without the modern flag, only the version word changes, through set_version, which also resets
// the flavour. With it, the named dump target supplies version, flavour and collations, and an
// unknown name trips the assertion.
void sql_engine::apply_dump_syntax(const dmp_options& options)
{
    if (!options.modern) {
        set_version(dmp_syntax_version(options));
        return;
    }
    const sql_dump_target* target = sql_dump_target_named(options.target);
    TK_ASSERT(target != nullptr);
    set_target(target->target);
}

// Without a connection, the wording depends only on new_syntax. With one, the version word is
// split into bytes: 0x050503 gives 5, (0x0505 & 0xFF) = 5 and 3, written as "5.5.3".
std::string sql_engine::older_syntax_reason(const std::string& what) const
{
    if (!m_connected)
        return std::string(new_syntax() ? "the new" : "the old") + " dump syntax has no " + what +
               " (the modern syntax keeps them)";
    return "the server (version " + std::to_string(m_version >> 16) + "." + std::to_string((m_version >> 8) & 0xFF) +
           "." + std::to_string(m_version & 0xFF) + ") is written without " + what;
}

// Below 3.23.6 the name is returned as is, with no quoting or escaping. From then on a name like
// a`b becomes `a``b`, with 2 extra bytes reserved for the outer quotes.
std::string sql_engine::quote_identifier(const std::string& name) const
{
    if (!new_syntax()) return name;
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '`';
    for (char c : name) {
        if (c == '`') quoted += '`';
        quoted += c;
    }
    quoted += '`';
    return quoted;
}

std::unique_ptr<udb_validator> sql_engine::create_tn_validator(
    const std::vector<std::string>& tables_to_convert,
    const std::vector<std::string>& destination_tables) const
{
    tk_trace(1, "sql_engine::create_tn_validator");
    // All five factories use the same new_syntax test. An unset version word (0) therefore always
    // picks the old family.
    if (new_syntax())
        return std::make_unique<sql_new_tn_validator>(tables_to_convert, destination_tables);
    return std::make_unique<sql_old_tn_validator>(tables_to_convert, destination_tables);
}

std::unique_ptr<udb_validator> sql_engine::create_dn_validator() const
{
    tk_trace(1, "sql_engine::create_dn_validator");
    if (new_syntax()) return std::make_unique<sql_new_validator>();
    return std::make_unique<sql_old_dn_validator>();
}

std::unique_ptr<udb_validator> sql_engine::create_fn_validator(const udb_schema& schema) const
{
    tk_trace(1, "sql_engine::create_fn_validator");
    if (new_syntax()) return std::make_unique<sql_new_fn_validator>(schema);
    return std::make_unique<sql_old_fn_validator>(schema);
}

std::unique_ptr<udb_validator> sql_engine::create_in_validator(const udb_indexes& indexes) const
{
    tk_trace(1, "sql_engine::create_in_validator");
    if (new_syntax()) return std::make_unique<sql_new_in_validator>(indexes);
    return std::make_unique<sql_old_in_validator>(indexes);
}

std::unique_ptr<udb_validator> sql_engine::create_in_validator(
    const std::vector<std::string>& names) const
{
    tk_trace(1, "sql_engine::create_in_validator");
    if (new_syntax()) return std::make_unique<sql_new_in_validator>(names);
    return std::make_unique<sql_old_in_validator>(names);
}

// The test is inclusive: 0x050503 itself gets the clause and 0x050502 gets the empty string.
const char* sql_table_charset(std::uint32_t version) noexcept
{
    return version >= sql_ver_utf8mb4 ? " DEFAULT CHARSET=utf8mb4" : "";
}
