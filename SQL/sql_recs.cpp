// sql_tmp_recordset (a result set in memory) and sql_recordset (one server
// table: read-back of its structure, paging, appending).
#include "SQL/sql_recs.h"

#include <mysql.h>

#include <utility>

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_fk.h"
#include "SQL/sql_util.h"
#include "TK/tk_singl.h"

// ---- sql_tmp_recordset ------------------------------------------------------------

sql_tmp_recordset::sql_tmp_recordset(sql_result result, st_mysql* handle) : udb_recordset("", true)
{
    // The result's field descriptors and column count are read once and serve every row.
    // mysql_fetch_lengths gives the lengths of the row just fetched, so it is called again for
    // each row.
    tk_trace(1, "sql_tmp_recordset::sql_tmp_recordset");
    TK_ASSERT(result != nullptr);
    tk_trace(1, "sql_tmp_recordset::initialize");
    const unsigned int count = ::mysql_num_fields(result.get());
    const st_mysql_field* fields = ::mysql_fetch_fields(result.get());
    while (MYSQL_ROW row = ::mysql_fetch_row(result.get()))
        m_rows.push_back(sql_make_row(fields, count, row, ::mysql_fetch_lengths(result.get())));
    // The end of the rows, or a connection lost on the way.
    if (::mysql_errno(handle) != 0) throw sql_exception(handle);
    // The count comes from the rows held in memory and is narrowed to 32 bits for the base class.
    m_record_count = static_cast<std::int32_t>(m_rows.size());
}

sql_tmp_recordset::~sql_tmp_recordset() = default;

// Only a server table can be written, so any call here fails the assertion.
void sql_tmp_recordset::append_record(const udb_record&) { TK_ASSERT(false); }

udb_record* sql_tmp_recordset::get_item()
{
    // next never moves m_pos past m_rows.size(), so the position is at most one past the last row,
    // and that case gives nullptr.
    return m_pos < m_rows.size() ? m_rows[m_pos].get() : nullptr;
}

bool sql_tmp_recordset::is_eof() { return m_pos >= m_rows.size(); }

void sql_tmp_recordset::next()
{
    // Stopping at the end means repeated calls past the last row keep is_eof true and leave m_pos
    // bounded.
    if (m_pos < m_rows.size()) ++m_pos;
}

void sql_tmp_recordset::reset() { m_pos = 0; }

// ---- sql_recordset ----------------------------------------------------------------

namespace {

// Date detail of a column by its type code (datetime 1, date 2, time 3) and
// the 64-bit integer marks (1 signed, 2 unsigned).
std::int32_t column_detail(int type, unsigned int flags)
{
    // A BIGINT UNSIGNED column gives 2, a signed BIGINT gives 1, and every type not listed here
    // gives 0.
    switch (type) {
    case MYSQL_TYPE_DATETIME: return 1;
    case MYSQL_TYPE_DATE: return 2;
    case MYSQL_TYPE_TIME: return 3;
    case MYSQL_TYPE_LONGLONG: return (flags & sql_flag_unsigned) ? 2 : 1;
    default: return 0;
    }
}

// A default that means "no date" on the server.
bool is_zero_date(const std::string& text)
{
    // Only these two exact texts count; a zero date with fractional seconds is not matched.
    return text == "0000-00-00" || text == "0000-00-00 00:00:00";
}

}  // namespace

sql_recordset::sql_recordset(sql_database& database, const std::string& table,
                             udb_relationships& relationships, bool created)
    : udb_recordset(table, true), m_database(database), m_relationships(relationships), m_created(created)
{
    tk_trace(2, "sql_recordset::sql_recordset");
    initialize();
}

sql_recordset::~sql_recordset() { tk_trace(1, "sql_recordset::dtor"); }

void sql_recordset::initialize()
{
    tk_trace(2, "sql_recordset::initialize");
    // Clearing every slot first means slots past the rows the first page returns stay null.
    for (auto& slot : m_page) slot.reset();
    // A table created in this session is known to be empty, so the COUNT(*) round trip is skipped.
    m_record_count = m_created ? 0 : get_rec_count();
    tk_trace(2, "get_rec_count returns %d", m_record_count);
    {
        // The first page's query also supplies the field descriptors. read_columns fills m_schema
        // from them before read_defaults, which pairs SHOW COLUMNS rows with m_schema by position,
        // so this order is required.
        sql_database::sql_limited_query page(m_database, m_name, 0, sql_page_size);
        read_columns(page.fields(), page.field_count());
        page.store_to(m_page);
    }
    m_position = 0;
    m_page_index = 0;
    read_defaults();
    read_indexes();
    // Keys are made after the last table: one made now has none.
    if (!m_created) sql_read_foreign_keys(m_database, m_name, m_relationships);
}

void sql_recordset::read_columns(const st_mysql_field* fields, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const st_mysql_field& f = fields[i];
        // sql_classic_type turns code 246 into 0, so the decimal branch below catches both decimal
        // codes.
        const int type = sql_classic_type(static_cast<int>(f.type));
        ole_vartype kind = kind_of_mysql_type(type, f.flags);
        const std::uint32_t size = sql_column_size(f);
        std::int32_t detail = column_detail(type, f.flags);
        tk_trace(2, "GOT FIELD: name=%s, type=%d, size=%d", f.name, static_cast<int>(f.type),
                 static_cast<int>(size));
        // The server reports TEXT columns with a BLOB type code. Only the binary flag tells them
        // apart, so columns without that flag become strings.
        if (kind == VT_BLOB && !(f.flags & sql_flag_binary)) {
            tk_trace(2, "Change type from BLOB to TEXT");
            kind = VT_BSTR;
        }
        if (type == 0) {
            const int decimals = static_cast<int>(f.decimals);
            const int length = static_cast<int>(f.length);
            tk_trace(2, "Scale/precision: (%d,%d)", decimals, length);
            // The reported length counts the decimal point and, unless the
            // column is unsigned, the sign.
            int precision = length - (decimals ? 1 : 0) - ((f.flags & sql_flag_unsigned) ? 0 : 1);
            if (precision < 0) precision = 0;
            // The detail packs precision and scale as precision*256+scale. For example, a signed
            // DECIMAL(10,2) reports length 12, giving 12-1-1=10 and a detail of 2562.
            detail = precision * 256 + decimals;
        }
        // The default is left empty here; read_defaults fills it later from SHOW COLUMNS.
        m_schema.add(t_ftd(size, f.name, kind, (f.flags & NOT_NULL_FLAG) != 0,
                           (f.flags & AUTO_INCREMENT_FLAG) != 0, {}, detail));
    }
}

void sql_recordset::read_defaults()
{
    const sql_engine& engine = sql_engine::instance();
    std::unique_ptr<udb_recordset> rows =
        m_database.query("SHOW COLUMNS FROM " + engine.quote_identifier(m_name));
    TK_ASSERT(rows != nullptr);
    std::size_t i = 0;
    // The loop stops at whichever runs out first, the SHOW COLUMNS rows or the schema columns. Row
    // i is assumed to describe column i.
    for (rows->reset(); !rows->is_eof() && i < m_schema.size(); rows->next(), ++i) {
        const udb_record& row = *rows->get_item();
        TK_ASSERT(row.size() >= 2);
        // The default is the second-to-last cell of a SHOW COLUMNS row, and the extra information
        // is the last cell.
        const udb_field& cell = row[row.size() - 2];
        t_ftd& column = m_schema[i];
        // The column's type as the server names it ("date", "varchar(40)"):
        // a merge compares it with the type a conversion creates.
        column.source_type = row[1].to_string();
        // "VIRTUAL GENERATED", "STORED GENERATED": the server computes it.
        column.generated = row[row.size() - 1].to_string().find("GENERATED") != std::string::npos;
        // A NULL default (today's servers) is no default.
        if (cell.is_null()) continue;
        const std::string text = cell.to_string();
        tk_trace(2, "Got default value: %s", text.c_str());
        // A nullable column whose default text is empty is treated as having no default.
        if (!column.not_null && text.empty()) continue;
        tk_trace(2, "Default value's type: %08X", static_cast<unsigned>(column.vartype));
        if (column.vartype == VT_DATE && is_zero_date(text)) continue;
        // Text and date defaults are kept as string variants. Every other default is converted by
        // get_variant to the column's own type.
        const bool as_text = column.vartype == VT_BSTR || column.vartype == VT_DATE;
        column.default_value = get_variant(as_text ? VT_BSTR : column.vartype, text.c_str());
    }
}

void sql_read_indexes(sql_database& database, const std::string& table, udb_indexes& out)
{
    tk_trace(2, "sql_read_indexes(%s)", table.c_str());
    const sql_engine& engine = sql_engine::instance();
    std::unique_ptr<udb_recordset> rows = database.query("SHOW INDEX FROM " + engine.quote_identifier(table));
    // A null result adds nothing and raises no error.
    if (!rows) return;
    // The rows of one index follow each other, in key order.
    for (rows->reset(); !rows->is_eof(); rows->next()) {
        const udb_record& row = *rows->get_item();
        TK_ASSERT(row.size() >= 5);
        // Cell 1 is the non-unique mark, cell 2 the key name and cell 4 the column name. A
        // non-unique mark of "0" means the index is unique.
        const bool unique = row[1].to_string() == "0";
        const std::string name = row[2].to_string();
        const bool primary = name == "PRIMARY";
        const std::string column = row[4].to_string();
        tk_trace(2, "Got index '%s' (primary=%d, unique=%d)", name.c_str(), primary ? 1 : 0,
                 unique ? 1 : 0);
        // A name that is acceptable starts a new one-column index. Otherwise the column is
        // appended to the index of that name, so a key on (a, b) ends with a then b.
        if (out.is_acceptable_name(name))
            out.add(udb_index(name, unique, primary, {column}));
        else
            out.get_index(name).fields.push_back(column);
    }
}

void sql_recordset::read_indexes() { sql_read_indexes(m_database, m_name, m_indexes); }

std::int32_t sql_recordset::get_rec_count()
{
    tk_trace(2, "sql_recordset::get_rec_count");
    std::unique_ptr<udb_recordset> rows =
        m_database.query("SELECT COUNT(*) FROM " + sql_engine::instance().quote_identifier(m_name));
    TK_ASSERT(rows != nullptr);
    rows->reset();
    const udb_record* row = rows->get_item();
    TK_ASSERT(row != nullptr && !row->empty());
    // The first cell of the first row is read as a 32-bit count.
    return (*row)[0].to_long();
}

void sql_recordset::load_page(std::uint32_t first)
{
    // The page is replaced by rows first to first+255; slots past the table's last row are
    // whatever store_to leaves.
    sql_database::sql_limited_query page(m_database, m_name, first, sql_page_size);
    page.store_to(m_page);
}

void sql_recordset::append_record(const udb_record& record)
{
    tk_trace(1, "sql_recordset::append_record");
    const std::string sql = sql_insert_statement(m_name, m_schema, record);
    // The packet size is checked before anything is sent, so a statement that is too long leaves
    // the server untouched.
    sql_engine::instance().check_packet(sql);
    tk_trace(2, "Run SQL query: %s\n", sql.c_str());
    if (m_commit_sql.empty()) {
        // Without commit SQL, the INSERT is sent alone and its warnings are kept for
        // take_warnings.
        sql_send(m_database.handle(), sql);
        m_warnings = sql_take_warnings(m_database.handle());
    } else {
        // With commit SQL, the INSERT and m_commit_sql run in one transaction, so either both take
        // effect or neither does.
        sql_send(m_database.handle(), "START TRANSACTION");
        try {
            sql_send(m_database.handle(), sql);
            m_warnings = sql_take_warnings(m_database.handle());
            sql_send(m_database.handle(), m_commit_sql);
            sql_send(m_database.handle(), "COMMIT");
        } catch (const sql_exception&) {
            // The row refused: nothing of it stays (a repair may follow).
            static const std::string rollback = "ROLLBACK";
            ::mysql_real_query(m_database.handle(), rollback.data(), static_cast<unsigned long>(rollback.size()));
            throw;
        }
    }
    // This step is reached only when every statement succeeded, so a refused row never changes the
    // count.
    ++m_record_count;
}

// The exchange leaves the list empty, so each warning is handed out once.
std::vector<std::string> sql_recordset::take_warnings() { return std::exchange(m_warnings, {}); }

std::size_t sql_recordset::bulk_capacity()
{
    if (!m_bulk) {
        const sql_engine& engine = sql_engine::instance();
        // The writer is built on the first call and reused afterwards. Only a table created here
        // passes its transactional information; otherwise the writer gets nullopt.
        m_bulk = std::make_unique<sql_bulk_writer>(m_database.handle(), m_name, m_schema, engine.max_packet(),
                                                   m_created ? m_database.created_transactional(m_name)
                                                             : std::nullopt);
    }
    return m_bulk->path() == sql_bulk_path::rows ? 0 : sql_bulk_batch_rows();
}

bool sql_recordset::append_batch(const std::vector<const udb_record*>& rows)
{
    // bulk_capacity runs first, so m_bulk exists before it is dereferenced. A false result leaves
    // the record count unchanged.
    if (bulk_capacity() == 0 || !m_bulk->append(rows, m_commit_sql)) return false;
    m_record_count += static_cast<std::int32_t>(rows.size());
    return true;
}

udb_record* sql_recordset::get_item() { return m_page[m_page_index].get(); }

bool sql_recordset::is_eof()
{
    // A negative record count is treated as an empty table.
    return m_record_count < 0 || m_position >= static_cast<std::uint32_t>(m_record_count);
}

void sql_recordset::next()
{
    // Only at the page's last slot is a new page read, starting with the next row. For example,
    // position 255 at index 255 loads rows 256 to 511 and sets the index to 0.
    if (m_page_index + 1 < sql_page_size) {
        ++m_page_index;
    } else {
        load_page(m_position + 1);
        m_page_index = 0;
    }
    ++m_position;
}

void sql_recordset::prev()
{
    if (m_position == 0) return;
    --m_position;
    // Within the page, only the index moves back. At index 0, the page reloaded from the row
    // itself puts that row at index 0, so pages stop being aligned to multiples of 256.
    if (m_page_index > 0) {
        --m_page_index;
    } else {
        // The row lies before the page: load the page that starts with it.
        load_page(m_position);
    }
}

void sql_recordset::reset()
{
    m_position = 0;
    m_page_index = 0;
    // Reloading page 0 here undoes any page an earlier next or prev left in place.
    load_page(0);
}
