// Reading row values from an ODBC statement.
#include "MSS/odb_acc.h"

#include <sqlext.h>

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

void odb_accessor::bind(const std::vector<odb_column_info>& columns)
{
    tk_trace(2, "odb_accessor::bind");
    m_columns = &columns;
    m_c_types.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SQLSMALLINT c_type = columns[i].type == odb_dbtype_bytes ? SQL_C_BINARY : SQL_C_CHAR;
        m_c_types.push_back(c_type);
        tk_trace(2, "Bind column #%d, type=%d, size=%d", static_cast<int>(i), columns[i].type,
                 static_cast<int>(columns[i].size));
    }
    m_row.assign(columns.size(), odb_value{});
}

void odb_accessor::read_value(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, odb_value& out)
{
    out.null = true;
    out.data.clear();
    // Text chunks end with a NUL the driver adds; binary chunks are full.
    const std::size_t room = c_type == SQL_C_CHAR ? m_buffer.size() - 1 : m_buffer.size();
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, column, c_type, m_buffer.data(),
                                  static_cast<SQLLEN>(m_buffer.size()), &ind);
        if (rc == SQL_NO_DATA) return;  // the previous chunk was the last
        odb_check(rc, SQL_HANDLE_STMT, stmt);
        if (ind == SQL_NULL_DATA) return;
        out.null = false;
        if (ind != SQL_NO_TOTAL && static_cast<std::size_t>(ind) <= room) {
            out.data.append(m_buffer.data(), static_cast<std::size_t>(ind));
            return;
        }
        if (ind != SQL_NO_TOTAL && out.data.empty()) out.data.reserve(static_cast<std::size_t>(ind));
        out.data.append(m_buffer.data(), room);
    }
}

std::unique_ptr<odb_record> odb_accessor::get_record(SQLHSTMT stmt)
{
    tk_trace(1, "odb_accessor::get_record");
    TK_ASSERT(m_columns != nullptr);
    for (std::size_t i = 0; i < m_row.size(); ++i)
        read_value(stmt, static_cast<SQLUSMALLINT>(i + 1), m_c_types[i], m_row[i]);
    return std::make_unique<odb_record>(*m_columns, m_row);
}
