// Bulk appending: path choice, LOAD DATA fields, the in-memory local-file
// feed and the transaction of one batch.
#include "SQL/sql_bulk.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "SQL/sql_conn.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_util.h"
#include "TK/tk_singl.h"
#include "UDB/udb_rec.h"
#include "UDB/udb_sche.h"

namespace {

sql_bulk_path initial_limit() noexcept
{
    const char* env = std::getenv("TABULON_BULK");
    if (env == nullptr) return sql_bulk_path::load_data;
    if (std::strcmp(env, "rows") == 0) return sql_bulk_path::rows;
    if (std::strcmp(env, "insert") == 0) return sql_bulk_path::insert;
    return sql_bulk_path::load_data;
}

std::atomic<sql_bulk_path>& limit_slot() noexcept
{
    static std::atomic<sql_bulk_path> slot{initial_limit()};
    return slot;
}

// The name the feed answers to; a request for any other file is refused.
constexpr const char* k_feed_name = "tabulon-batch";

// What the local-file callbacks serve: the rendered rows of one batch.
struct infile_feed {
    std::string_view data;
    std::size_t at = 0;
    bool refused = false;
};

int feed_init(void** state, const char* file_name, void* user)
{
    auto* feed = static_cast<infile_feed*>(user);
    static infile_feed refusing{{}, 0, true};
    if (feed == nullptr || file_name == nullptr || std::strcmp(file_name, k_feed_name) != 0) {
        tk_trace(2, "Local file refused to the server: %s", file_name ? file_name : "");
        *state = &refusing;
        return 1;
    }
    feed->at = 0;
    *state = feed;
    return 0;
}

int feed_read(void* state, char* buffer, unsigned int size)
{
    auto* feed = static_cast<infile_feed*>(state);
    if (feed->refused) return -1;
    const std::size_t n = std::min<std::size_t>(size, feed->data.size() - feed->at);
    std::memcpy(buffer, feed->data.data() + feed->at, n);
    feed->at += n;
    return static_cast<int>(n);
}

void feed_end(void*) {}

int feed_error(void*, char* message, unsigned int size)
{
    std::snprintf(message, size, "%s", "This client sends no file to the server");
    return 2000;
}

// Serves `feed` to the connection's LOAD DATA LOCAL while it lives, then
// refuses again.
class feed_guard {
public:
    feed_guard(st_mysql* handle, infile_feed& feed) : m_handle(handle)
    {
        ::mysql_set_local_infile_handler(handle, feed_init, feed_read, feed_end, feed_error, &feed);
    }
    ~feed_guard() { sql_refuse_local_files(m_handle); }
    feed_guard(const feed_guard&) = delete;
    feed_guard& operator=(const feed_guard&) = delete;

private:
    st_mysql* m_handle;
};

// The first cell of the first row of a query; "" for no row or NULL.
std::string scalar(st_mysql* handle, const std::string& sql)
{
    sql_send(handle, sql);
    sql_result result(::mysql_store_result(handle));
    if (!result) return {};
    MYSQL_ROW row = ::mysql_fetch_row(result.get());
    return row != nullptr && row[0] != nullptr ? std::string(row[0]) : std::string();
}

std::string string_literal(st_mysql* handle, const std::string& text)
{
    std::string out(text.size() * 2 + 1, '\0');
    const unsigned long n =
        ::mysql_real_escape_string(handle, out.data(), text.data(), static_cast<unsigned long>(text.size()));
    out.resize(n);
    return "'" + out + "'";
}

bool is_hex_digit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_bare_number(std::string_view text) noexcept
{
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            return false;
    return true;
}

// One byte inside a quoted LOAD DATA field: the characters that end or
// escape a field, and line ends, go escaped.
void put_field_byte(char c, std::string& out)
{
    switch (c) {
    case '\0': out += "\\0"; break;
    case '\\': out += "\\\\"; break;
    case '\'': out += "\\'"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: out += c;
    }
}

// A byte a quoted LOAD DATA field and the string literal both carry as it is.
bool needs_no_escape(char c)
{
    return c != '\\' && c != '\'' && c != '\0' && c != '\n' && c != '\r' && c != '\t';
}

}  // namespace

const char* sql_bulk_path_name(sql_bulk_path path) noexcept
{
    switch (path) {
    case sql_bulk_path::rows: return "rows";
    case sql_bulk_path::insert: return "insert";
    case sql_bulk_path::load_data: return "load_data";
    }
    return "?";
}

sql_bulk_path sql_bulk_limit() noexcept { return limit_slot().load(); }

void sql_set_bulk_limit(sql_bulk_path path) noexcept { limit_slot().store(path); }

namespace {
std::atomic<std::uint64_t> g_write_set_rows{0};
std::atomic<std::uint64_t> g_write_set_bytes{0};
}  // namespace

void sql_set_write_set_limits(std::uint64_t max_rows, std::uint64_t max_bytes) noexcept
{
    tk_trace(2, "sql_set_write_set_limits(%llu, %llu)", static_cast<unsigned long long>(max_rows),
             static_cast<unsigned long long>(max_bytes));
    g_write_set_rows = max_rows;
    g_write_set_bytes = max_bytes;
}

std::size_t sql_bulk_batch_rows() noexcept
{
    const std::uint64_t limit = g_write_set_rows;
    if (limit == 0 || limit >= sql_bulk_rows) return sql_bulk_rows;
    return static_cast<std::size_t>(limit);
}

std::size_t sql_bulk_batch_bytes() noexcept
{
    const std::uint64_t limit = g_write_set_bytes / 2;
    if (g_write_set_bytes == 0 || limit >= sql_bulk_bytes) return sql_bulk_bytes;
    return static_cast<std::size_t>(std::max<std::uint64_t>(limit, 1024));
}

void sql_refuse_local_files(st_mysql* handle) noexcept
{
    ::mysql_set_local_infile_handler(handle, feed_init, feed_read, feed_end, feed_error, nullptr);
}

bool sql_load_data_field(std::string_view literal, std::string& out)
{
    if (literal == "NULL") {
        out += "\\N";
        return true;
    }
    if (literal == "\"\"") {
        out += "''";
        return true;
    }
    if (is_bare_number(literal)) {
        out += literal;
        return true;
    }
    if (literal.size() >= 2 && literal[0] == '0' && (literal[1] == 'x' || literal[1] == 'X')) {
        const std::string_view hex = literal.substr(2);
        if (hex.size() % 2 != 0) return false;
        out += '\'';
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            if (!is_hex_digit(hex[i]) || !is_hex_digit(hex[i + 1])) return false;
            put_field_byte(static_cast<char>(hex_value(hex[i]) * 16 + hex_value(hex[i + 1])), out);
        }
        out += '\'';
        return true;
    }
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
        // The string literal's escapes are the field's own; only raw line
        // ends and tabs get escaped too. Any other escape is no form known
        // here.
        out += '\'';
        const std::string_view body = literal.substr(1, literal.size() - 2);
        for (std::size_t i = 0; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '\\') {
                if (i + 1 >= body.size()) return false;
                const char e = body[++i];
                if (e != '\\' && e != '\'' && e != '0' && e != 'r' && e != 'n' && e != '"' && e != 't')
                    return false;
                out += '\\';
                out += e;
            } else if (c == '\'') {
                return false;
            } else if (c == '\0' || c == '\n' || c == '\r' || c == '\t') {
                put_field_byte(c, out);
            } else {
                // A run of bytes that need no escape goes at once.
                std::size_t end = i + 1;
                while (end < body.size() && needs_no_escape(body[end])) ++end;
                out.append(body.data() + i, end - i);
                i = end - 1;
            }
        }
        out += '\'';
        return true;
    }
    return false;
}

sql_bulk_writer::sql_bulk_writer(st_mysql* handle, std::string table, const udb_schema& schema,
                                 std::uint64_t max_packet, std::optional<bool> transactional)
    : m_handle(handle), m_table(std::move(table)), m_schema(schema)
{
    // A statement and its command byte are one packet; some room is left.
    const std::uint64_t packet = max_packet > 1024 ? max_packet - 1024 : 1024 * 1024;
    m_limit = static_cast<std::size_t>(std::min<std::uint64_t>(packet, 8u * 1024u * 1024u));
    const std::string name = m_table;
    m_path = choose_path(sql_engine::instance().version(), transactional);
    tk_trace(2, "Rows of %s go by: %s", name.c_str(), sql_bulk_path_name(m_path));
}

sql_bulk_path sql_bulk_writer::choose_path(std::uint32_t version, std::optional<bool> transactional)
{
    const sql_bulk_path limit = sql_bulk_limit();
    if (limit == sql_bulk_path::rows || version < sql_ver_utf8mb4) return sql_bulk_path::rows;
    const std::string name = m_table;
    if (!transactional)
        transactional = scalar(m_handle,
                               "SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e "
                               "ON e.ENGINE = t.ENGINE WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = " +
                                   string_literal(m_handle, name)) == "YES";
    if (!*transactional) {
        tk_trace(2, "Table %s has no transactions: its rows go one at a time", name.c_str());
        return sql_bulk_path::rows;
    }
    m_table = sql_engine::instance().quote_identifier(name);
    if (limit == sql_bulk_path::insert) return sql_bulk_path::insert;
    if (!sql_engine::instance().local_infile(m_handle)) {
        tk_trace(2, "The server refuses LOAD DATA LOCAL (local_infile off)");
        return sql_bulk_path::insert;
    }
    return sql_bulk_path::load_data;
}

sql_bulk_writer::render_result sql_bulk_writer::render_row(const udb_record& record)
{
    if (record.size() != m_schema.size() || record.empty()) return render_result::refused;
    const std::size_t start = m_data.size();
    const bool load = m_path == sql_bulk_path::load_data;
    if (!load) m_data += '(';
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) m_data += load ? "," : ", ";
        try {
            m_literal = get_fld_append_str(record[i], m_schema[i]);
        } catch (const tk_exception& e) {
            if (e.level() > 0) throw;
            return render_result::refused;
        }
        if (!load) {
            m_data += m_literal;
        } else if (!sql_load_data_field(m_literal, m_data)) {
            tk_trace(2, "A value has no LOAD DATA form: %s", m_literal.c_str());
            return render_result::no_load_form;
        }
    }
    m_data += load ? '\n' : ')';
    // "INSERT INTO t VALUES" + the row + ";" must fit one packet.
    if (m_data.size() - start + m_table.size() + 32 > m_limit) return render_result::refused;
    m_ends.push_back(m_data.size());
    return render_result::ok;
}

bool sql_bulk_writer::render(const std::vector<const udb_record*>& rows)
{
    m_data.clear();
    m_ends.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + 1 < rows.size()) rows[i + 1]->prefetch();
        switch (render_row(*rows[i])) {
        case render_result::ok: break;
        case render_result::refused: return false;
        case render_result::no_load_form:
            // Values of this table that LOAD DATA cannot carry: its rows go
            // as INSERTs from here on.
            tk_trace(2, "Rows of %s go by: insert", m_table.c_str());
            m_path = sql_bulk_path::insert;
            return render(rows);
        }
    }
    return true;
}

bool sql_bulk_writer::append(const std::vector<const udb_record*>& rows)
{
    tk_trace(1, "sql_bulk_writer::append(%d)", static_cast<int>(rows.size()));
    if (m_path == sql_bulk_path::rows || rows.empty()) return false;
    if (!render(rows)) return false;

    sql_send(m_handle, "START TRANSACTION");
    bool ok = false;
    try {
        ok = m_path == sql_bulk_path::load_data ? send_load_data(rows.size()) : send_inserts(rows.size());
        if (ok) sql_send(m_handle, "COMMIT");
    } catch (const sql_exception& e) {
        if (e.level() > 0) throw;
        tk_trace(2, "Batch refused: %s", e.what());
        ok = false;
    }
    if (!ok) rollback();
    return ok;
}

bool sql_bulk_writer::statement_ok(std::size_t rows)
{
    const auto affected = ::mysql_affected_rows(m_handle);
    const unsigned warnings = ::mysql_warning_count(m_handle);
    if (affected == rows && warnings == 0) return true;
    tk_trace(2, "Batch not taken whole: %llu of %llu rows, %u warnings",
             static_cast<unsigned long long>(affected), static_cast<unsigned long long>(rows), warnings);
    return false;
}

bool sql_bulk_writer::send_inserts(std::size_t)
{
    const std::string head = "INSERT INTO " + m_table + " VALUES";
    std::string statement;
    std::size_t begin = 0;
    std::size_t i = 0;
    while (i < m_ends.size()) {
        statement = head;
        std::size_t count = 0;
        while (i < m_ends.size()) {
            const std::size_t size = m_ends[i] - begin;
            if (count > 0 && statement.size() + 1 + size + 1 > m_limit) break;
            if (count > 0) statement += ',';
            statement.append(m_data, begin, size);
            begin = m_ends[i];
            ++i;
            ++count;
        }
        sql_send(m_handle, statement);
        if (!statement_ok(count)) return false;
    }
    return true;
}

bool sql_bulk_writer::send_load_data(std::size_t rows)
{
    infile_feed feed{m_data, 0, false};
    feed_guard guard(m_handle, feed);
    sql_send(m_handle, std::string("LOAD DATA LOCAL INFILE '") + k_feed_name + "' INTO TABLE " + m_table +
                           " CHARACTER SET binary FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\\'' "
                           "ESCAPED BY '\\\\' LINES TERMINATED BY '\\n'");
    return statement_ok(rows);
}

void sql_bulk_writer::rollback() noexcept
{
    static const std::string sql = "ROLLBACK";
    if (::mysql_real_query(m_handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        tk_trace(2, "ROLLBACK failed: %s", ::mysql_error(m_handle));
}
