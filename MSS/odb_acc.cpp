// Reading row values from an ODBC statement.
#include "MSS/odb_watch.h"
#include "MSS/odb_acc.h"

#include <sqlext.h>

#include <cstring>

#include "MSS/odb_exce.h"
#include "MSS/odb_hndl.h"
#include "TK/tk_singl.h"

namespace {
// Values longer than one chunk are read in several; nothing is cut.
constexpr std::size_t k_chunk = 64 * 1024;
}  // namespace

odb_accessor::odb_accessor() : m_buffer(k_chunk)
{
    tk_trace(2, "odb_accessor::ctor");
}

odb_accessor::~odb_accessor()
{
    tk_trace(2, "odb_accessor::dtor");
}

SQLSMALLINT odb_fetch_c_type(const odb_column_info& column) noexcept
{
    switch (column.type) {
    case odb_dbtype_bytes: return SQL_C_BINARY;
    case odb_dbtype_i2: return SQL_C_SSHORT;
    case odb_dbtype_i4: return SQL_C_SLONG;
    case odb_dbtype_i8: return SQL_C_SBIGINT;
    case odb_dbtype_ui1: return SQL_C_UTINYINT;
    case odb_dbtype_bool: return SQL_C_BIT;
    case odb_dbtype_r4: return SQL_C_FLOAT;
    case odb_dbtype_r8: return SQL_C_DOUBLE;
    case odb_dbtype_guid: return SQL_C_GUID;
    case odb_dbtype_dbtimestamp:
        // datetime (3 digits) and smalldatetime (none); the types that
        // travel as text keep their own forms.
        if (!column.time_text && (column.scale == 0 || column.scale == 3)) return SQL_C_TYPE_TIMESTAMP;
        return SQL_C_CHAR;
    default: return SQL_C_CHAR;
    }
}

std::size_t odb_fixed_size(SQLSMALLINT c_type) noexcept
{
    switch (c_type) {
    case SQL_C_SSHORT: return sizeof(SQLSMALLINT);
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_GUID: return sizeof(SQLGUID);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return 0;
    }
}

namespace {
// Columns up to this many characters or bytes are bound; longer ones
// (text, ntext, image, the (max) types) are read in chunks.
constexpr std::uint32_t k_bound_limit = 8000;

std::size_t align8(std::size_t n)
{
    return (n + 7) & ~static_cast<std::size_t>(7);
}

// Bytes a value of the column needs in a bound buffer; 0 when it is unbounded.
std::size_t bound_capacity(const odb_column_info& c)
{
    if (const std::size_t fixed = odb_fixed_size(odb_fetch_c_type(c)); fixed != 0) return fixed;
    switch (c.type) {
    case odb_dbtype_str:
    case odb_dbtype_wstr:
        // UTF-8 needs at most 3 bytes per character of the server's text.
        return c.size == 0 || c.size > k_bound_limit ? 0 : 3 * static_cast<std::size_t>(c.size) + 1;
    case odb_dbtype_bytes:
        return c.size == 0 || c.size > k_bound_limit ? 0 : c.size;
    case odb_dbtype_variant:
        return 0;
    default:
        return 128;  // decimals, money, dates, GUIDs as text
    }
}
}  // namespace

void odb_accessor::bind(const std::vector<odb_column_info>& columns)
{
    tk_trace(2, "odb_accessor::bind");
    m_columns = &columns;
    m_c_types.clear();
    m_capacity.clear();
    m_offset.clear();
    m_block = !columns.empty();
    m_row_size = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SQLSMALLINT c_type = odb_fetch_c_type(columns[i]);
        m_c_types.push_back(c_type);
        const std::size_t cap = bound_capacity(columns[i]);
        if (cap == 0) m_block = false;
        m_offset.push_back(m_row_size);
        m_capacity.push_back(cap);
        m_row_size += sizeof(SQLLEN) + align8(cap);
        tk_trace(2, "Bind column #%d, type=%d, size=%d", static_cast<int>(i), columns[i].type,
                 static_cast<int>(columns[i].size));
    }
    if (m_block) {
        tk_trace(2, "Allocating bind-bufer, %d bytes", static_cast<int>(m_row_size * block_rows));
        m_rows.assign(m_row_size * block_rows, '\0');
    } else {
        m_rows.clear();
    }
    m_row.assign(columns.size(), odb_value{});
}

void odb_accessor::attach(SQLHSTMT stmt)
{
    if (!m_block) return;
    auto set = [stmt](SQLINTEGER attr, SQLPOINTER value) {
        return SQL_SUCCEEDED(SQLSetStmtAttr(stmt, attr, value, 0));
    };
    bool ok = set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(m_row_size)) &&
              set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block_rows)) &&
              set(SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched) && set(SQL_ATTR_ROW_STATUS_PTR, m_status);
    for (std::size_t i = 0; ok && i < m_c_types.size(); ++i) {
        char* ind = m_rows.data() + m_offset[i];
        ok = SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), m_c_types[i], ind + sizeof(SQLLEN),
                                      static_cast<SQLLEN>(m_capacity[i]), reinterpret_cast<SQLLEN*>(ind)));
    }
    if (!ok) {
        // The driver refuses block cursors: read row by row instead.
        tk_trace(2, "Block fetch refused; reading row by row");
        SQLFreeStmt(stmt, SQL_UNBIND);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        m_block = false;
    }
}

std::unique_ptr<odb_record> odb_accessor::make_record(std::vector<std::unique_ptr<odb_record>>& spare)
{
    std::unique_ptr<odb_record> record;
    if (spare.empty()) {
        record = std::make_unique<odb_record>();
    } else {
        record = std::move(spare.back());
        spare.pop_back();
    }
    record->refill(*m_columns, m_row);
    return record;
}

std::size_t odb_accessor::fetch(SQLHSTMT stmt, std::vector<std::unique_ptr<odb_record>>& out,
                                std::vector<std::unique_ptr<odb_record>>& spare)
{
    m_fetched = 0;
    m_fetched_bytes = 0;
    const odb_wait_scope wait = odb_watch(stmt);
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return 0;
    odb_check(rc, SQL_HANDLE_STMT, stmt);
    if (!m_block) {
        out.push_back(get_record(stmt, spare));
        return 1;
    }
    for (SQLULEN r = 0; r < m_fetched; ++r) {
        if (m_status[r] == SQL_ROW_ERROR) odb_check(SQL_ERROR, SQL_HANDLE_STMT, stmt);
        const char* row = m_rows.data() + r * m_row_size;
        for (std::size_t i = 0; i < m_row.size(); ++i) {
            SQLLEN ind;
            std::memcpy(&ind, row + m_offset[i], sizeof ind);
            odb_value& v = m_row[i];
            v.data.clear();
            v.in_bytes = false;
            v.null = ind == SQL_NULL_DATA;
            if (v.null) continue;
            const std::size_t room = m_c_types[i] == SQL_C_CHAR ? m_capacity[i] - 1 : m_capacity[i];
            if (ind == SQL_NO_TOTAL || ind < 0 || static_cast<std::size_t>(ind) > room)
                throw odb_exception(odb_hr_fail, "A value of column '" + (*m_columns)[i].name +
                                                     "' is longer than its declared size.");
            v.data.assign(row + m_offset[i] + sizeof(SQLLEN), static_cast<std::size_t>(ind));
        }
        tk_trace(1, "odb_accessor::get_record");
        out.push_back(make_record(spare));
    }
    return m_fetched;
}

namespace {

void append_chunk(std::string& out, const char* data, std::size_t size) { out.append(data, size); }

void append_chunk(std::vector<std::uint8_t>& out, const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

template <class Buffer>
void odb_accessor::read_chunks(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, Buffer& out, bool& null)
{
    null = true;
    out.clear();
    // Text chunks end with a NUL the driver adds; binary chunks are full.
    const std::size_t room = c_type == SQL_C_CHAR ? m_buffer.size() - 1 : m_buffer.size();
    // Chunks of a value whose length the driver does not tell (a text it
    // converts) are kept apart and joined once at the end, in exactly the
    // room the value needs: a value growing by doubling would keep up to
    // twice its size.
    std::size_t parts = 0;
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, column, c_type, m_buffer.data(),
                                  static_cast<SQLLEN>(m_buffer.size()), &ind);
        if (rc == SQL_NO_DATA) break;  // the previous chunk was the last
        odb_check(rc, SQL_HANDLE_STMT, stmt);
        if (ind == SQL_NULL_DATA) return;
        null = false;
        const bool last = ind != SQL_NO_TOTAL && static_cast<std::size_t>(ind) <= room;
        const std::size_t n = last ? static_cast<std::size_t>(ind) : room;
        if (ind == SQL_NO_TOTAL || parts > 0) {
            if (m_parts.size() <= parts) m_parts.emplace_back();
            m_parts[parts++].assign(m_buffer.data(), n);
        } else {
            // The length told with the first chunk: room for the whole value, once.
            if (!last && out.empty()) out.reserve(static_cast<std::size_t>(ind));
            append_chunk(out, m_buffer.data(), n);
        }
        if (last) break;
    }
    if (parts == 0) return;
    std::size_t total = out.size();
    for (std::size_t i = 0; i < parts; ++i) total += m_parts[i].size();
    out.reserve(total);
    for (std::size_t i = 0; i < parts; ++i) append_chunk(out, m_parts[i].data(), m_parts[i].size());
    // Not kept for the next value.
    m_parts.clear();
}

void odb_accessor::read_value(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, odb_value& out)
{
    // Binary values go straight into the byte buffer a field takes over.
    out.in_bytes = c_type == SQL_C_BINARY;
    if (out.in_bytes) {
        out.data.clear();
        read_chunks(stmt, column, c_type, out.bytes, out.null);
    } else {
        read_chunks(stmt, column, c_type, out.data, out.null);
    }
}

std::unique_ptr<odb_record> odb_accessor::get_record(SQLHSTMT stmt, std::vector<std::unique_ptr<odb_record>>& spare)
{
    tk_trace(1, "odb_accessor::get_record");
    TK_ASSERT(m_columns != nullptr);
    for (std::size_t i = 0; i < m_row.size(); ++i) {
        odb_value& v = m_row[i];
        read_value(stmt, static_cast<SQLUSMALLINT>(i + 1), m_c_types[i], v);
        m_fetched_bytes += v.in_bytes ? v.bytes.size() : v.data.size();
    }
    return make_record(spare);
}
