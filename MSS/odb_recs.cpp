// Running SQL text and reading its results in batches.
#include "MSS/odb_watch.h"
#include "MSS/odb_recs.h"

#include <sqlext.h>

#include "MSS/odb_exce.h"
#include "TK/tk_singl.h"

// The session must be set: every member that runs text reads it through m_session.
odb_command::odb_command(odb_session_ptr session) : m_session(std::move(session))
{
    tk_trace(1, "odb_command::ctor(1)");
    TK_ASSERT(m_session != nullptr);
}

std::optional<odb_stmt> odb_command::execute(const std::string& sql)
{
    tk_trace(1, "odb_command::execute(%s)", sql.c_str());
    odb_stmt stmt(m_session->dbc());
    // The returned scope lives until the function returns, so the execution and every later
    // SQLMoreResults are watched together under one deadline.
    const odb_wait_scope wait = odb_watch(stmt.get());
    SQLRETURN rc = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 static_cast<SQLINTEGER>(sql.size()));
    // SQL_NO_DATA here means the text gave nothing to read, so no statement is handed back.
    if (rc == SQL_NO_DATA) return std::nullopt;
    odb_check(rc, SQL_HANDLE_STMT, stmt.get());
    // A batch may report row counts before its result set: move on to the rows.
    for (;;) {
        SQLSMALLINT cols = 0;
        odb_check(SQLNumResultCols(stmt.get(), &cols), SQL_HANDLE_STMT, stmt.get());
        if (cols > 0) return stmt;
        rc = SQLMoreResults(stmt.get());
        if (rc == SQL_NO_DATA) return std::nullopt;
        odb_check(rc, SQL_HANDLE_STMT, stmt.get());
    }
}

void odb_command::execute_no_result(const std::string& sql)
{
    tk_trace(1, "odb_command::execute(%s)", sql.c_str());
    m_session->execute_no_result(sql);
}

odb_recordset::odb_recordset(std::string name) : udb_recordset(std::move(name), true) {}

odb_recordset::odb_recordset(odb_session_ptr session, const std::string& sql) : udb_recordset("", true)
{
    tk_trace(2, "odb_recordset::ctor");
    open(std::move(session), sql);
}

odb_recordset::~odb_recordset()
{
    tk_trace(2, "odb_recordset::dtor");
    m_cache.clear();
    m_stmt.reset();  // closes the cursor before the session reference goes
}

void odb_recordset::open(odb_session_ptr session, const std::string& sql)
{
    m_session = std::move(session);
    m_sql = sql;
    odb_command cmd(m_session);
    m_stmt = cmd.execute(sql);
    initialize();
}

// Unlike open(), this does not call initialize(): the columns, schema and accessor bindings stay
// as they are and are only attached to the new statement. The cache is dropped and the old
// statement released before the new text runs on the same connection. No batch is read here: the
// reader's reset() reads it, and because m_fetched is false, reset() does not run the text again.
void odb_recordset::reopen(const std::string& sql)
{
    tk_trace(2, "odb_recordset::reopen");
    m_cache.clear();
    m_stmt.reset();
    m_sql = sql;
    odb_command cmd(m_session);
    m_stmt = cmd.execute(sql);
    m_at_end = false;
    m_fetched = false;
    m_abs_pos = 0;
    m_local_pos = 0;
    if (m_stmt) m_accessor.attach(m_stmt->get());
}

void odb_recordset::initialize()
{
    tk_trace(2, "odb_recordset::initialize");
    if (!m_stmt) {
        tk_trace(2, "Rowset isn't defined");
        return;
    }
    m_columns = odb_describe_columns(m_stmt->get());
    tk_trace(1, "*** Got %d columns ***", static_cast<int>(m_columns.size()));
    for (const auto& c : m_columns) {
        const ole_vartype vt = odb_record::get_vartype(c.type);
        const std::uint32_t size = vt == VT_BLOB ? 0 : c.size;
        tk_trace(2, "Field '%s' has type %d", c.name.c_str(), c.type);
        // Dates and uniqueidentifier columns are marked with 1. Decimals pack precision and scale
        // into one number instead: precision 18 and scale 4 give 18*256+4 = 4612.
        std::int32_t detail = (vt == VT_DATE || c.type == odb_dbtype_guid) ? 1 : 0;
        tk_trace(2, ">>> reserved=%d", detail);
        if (vt == VT_DECIMAL) {
            detail = c.precision * 256 + c.scale;
            tk_trace(1, "Scale/precision for decimal column '%s': (%d, %d)", c.name.c_str(), c.scale, c.precision);
        }
        m_schema.add(t_ftd(size, c.name, vt, !c.nullable, false, ole_variant(), detail));
    }
    m_cache.clear();
    m_spare.clear();
    // Bound before attached, and only after the schema is built from the same m_columns.
    m_accessor.bind(m_columns);
    m_accessor.attach(m_stmt->get());
}

bool odb_recordset::accept(const odb_record&) const
{
    return true;
}

// The last batch's records go to m_spare so the accessor can refill them rather than allocate.
void odb_recordset::fill_cache()
{
    tk_trace(1, "odb_recordset::fill_cache");
    TK_ASSERT(m_stmt.has_value());
    for (auto& record : m_cache) m_spare.push_back(std::move(record));
    m_cache.clear();
    std::vector<std::unique_ptr<odb_record>> fetched;
    // Rows of large values are read no further ahead than the one in use.
    std::size_t bytes = 0;
    // A batch stops once 5 rows are kept, the driver reports the end, or the fetched values pass 1
    // MiB. A single 2 MiB row therefore ends its batch alone. Rows refused by accept() do not
    // count, so fetching goes on past them.
    while (m_cache.size() < batch_rows && !m_at_end && bytes < read_ahead_bytes) {
        fetched.clear();
        // Set before the fetch, so reset() knows the cursor has moved even when this fetch returns
        // nothing.
        m_fetched = true;
        if (m_accessor.fetch(m_stmt->get(), fetched, m_spare) == 0) {
            m_at_end = true;
            break;
        }
        bytes += m_accessor.fetched_bytes();
        for (auto& record : fetched) {
            if (accept(*record))
                m_cache.push_back(std::move(record));
            else
                m_spare.push_back(std::move(record));
        }
    }
    tk_trace(1, "GetNextRows extracts %d records", static_cast<int>(m_cache.size()));
    tk_trace(1, "End of odb_recordset::fill_cache");
}

void odb_recordset::append_record(const udb_record&)
{
    TK_ASSERT(false);
}

udb_record* odb_recordset::get_item()
{
    tk_trace(1, "odb_recordset::get_item(local_pos=%d)", m_local_pos);
    TK_ASSERT(m_local_pos >= 0 && static_cast<std::size_t>(m_local_pos) < m_cache.size());
    return m_cache[static_cast<std::size_t>(m_local_pos)].get();
}

void odb_recordset::take_item(udb_record& item, udb_record& into)
{
    // The row's record stays in the cache with into's old fields. It later goes to m_spare and is
    // refilled.
    item.swap_fields(into);
}

bool odb_recordset::is_eof()
{
    tk_trace(1, "odb_recordset::is_eof(%d)", static_cast<int>(m_cache.size()));
    return !m_stmt || m_cache.empty();
}

void odb_recordset::next()
{
    tk_trace(1, "odb_table::next(%d)", m_local_pos);
    TK_ASSERT(!m_cache.empty());
    // Inside the batch, only the positions move. After its last row (local 4 of 5), the next batch
    // is read and local starts again at 0. If that batch is empty, is_eof() turns true.
    if (static_cast<std::size_t>(m_local_pos) + 1 < m_cache.size()) {
        ++m_local_pos;
        ++m_abs_pos;
        return;
    }
    fill_cache();
    m_local_pos = 0;
    ++m_abs_pos;
}

void odb_recordset::reset()
{
    tk_trace(1, "odb_table::reset");
    if (!m_stmt) return;
    // A forward-only cursor cannot go back. Once any row was fetched, the text runs again. When
    // the rerun gives no result, m_stmt stays empty and is_eof() is true.
    if (m_fetched) {  // any row read since the statement ran: run it again
        m_cache.clear();
        m_stmt.reset();
        odb_command cmd(m_session);
        m_stmt = cmd.execute(m_sql);
        if (!m_stmt) return;
        m_accessor.attach(m_stmt->get());
        m_at_end = false;
        m_fetched = false;
    }
    m_abs_pos = 0;
    m_local_pos = 0;
    fill_cache();
}

std::string odb_recordset::text(std::size_t column)
{
    // Needs a current row: get_item() asserts when the batch is empty or passed.
    udb_record* r = get_item();
    return (*r)[column].to_string();
}
