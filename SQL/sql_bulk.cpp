// Bulk appending: path choice, LOAD DATA fields, the in-memory local-file
// feed and the transaction of one batch.
#include "SQL/sql_bulk.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>

#include "SQL/sql_conn.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_large.h"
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

// What the local-file callbacks serve: the rows of one batch, rendered a
// piece at a time while the server loads the pieces before (rendering and
// loading overlap; the text of a whole batch is never held), and the large
// values among them, each fed a piece at a time where its place is.
struct infile_feed {
    std::string_view data;                  // the rendered rows served now
    const std::vector<sql_bulk_large>* large = nullptr;
    std::size_t at = 0;                     // next byte of data
    std::size_t next_large = 0;             // next entry of large
    std::optional<sql_large_text> current;  // the large value being fed
    std::string piece;                      // a piece of it
    std::size_t piece_at = 0;
    bool refused = false;
    // Renders the next rows into `data` (and their large values into
    // `large`); false when no rows are left or a row stopped the rendering
    // (the file ends there).
    std::function<bool(std::string_view&)> more;

    void restart()
    {
        at = 0;
        next_large = 0;
        current.reset();
        piece.clear();
        piece_at = 0;
    }
    // Fills `buffer` with up to `size` next bytes; 0 at the end.
    std::size_t read(char* buffer, std::size_t size);
};

// The bytes of rendered rows one piece stops at.
constexpr std::size_t k_feed_piece = 256 * 1024;

std::size_t infile_feed::read(char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        if (piece_at < piece.size()) {
            const std::size_t n = std::min(size - done, piece.size() - piece_at);
            std::memcpy(buffer + done, piece.data() + piece_at, n);
            piece_at += n;
            done += n;
            continue;
        }
        if (current) {
            piece.clear();
            piece_at = 0;
            if (!current->next(piece)) current.reset();
            continue;
        }
        const bool before_large = large != nullptr && next_large < large->size();
        const std::size_t stop = before_large ? (*large)[next_large].at : data.size();
        if (at < stop) {
            const std::size_t n = std::min(size - done, stop - at);
            std::memcpy(buffer + done, data.data() + at, n);
            at += n;
            done += n;
            continue;
        }
        if (before_large) {
            current.emplace(*(*large)[next_large].value, sql_large_text::form::load_data);
            ++next_large;
            continue;
        }
        // The rows rendered are served: render the next ones.
        data = {};
        restart();
        if (!more || !more(data)) {
            // The file ends: nothing a stopped rendering left is served.
            large = nullptr;
            break;
        }
    }
    return done;
}

int feed_init(void** state, const char* file_name, void* user)
{
    auto* feed = static_cast<infile_feed*>(user);
    static infile_feed refusing = [] {
        infile_feed f;
        f.refused = true;
        return f;
    }();
    if (feed == nullptr || file_name == nullptr || std::strcmp(file_name, k_feed_name) != 0) {
        tk_trace(2, "Local file refused to the server: %s", file_name ? file_name : "");
        *state = &refusing;
        return 1;
    }
    feed->restart();
    *state = feed;
    return 0;
}

int feed_read(void* state, char* buffer, unsigned int size)
{
    auto* feed = static_cast<infile_feed*>(state);
    if (feed->refused) return -1;
    return static_cast<int>(feed->read(buffer, size));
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
    // One row of the write-set is left for the resumption state a batch
    // updates in its own transaction.
    const std::uint64_t limit = g_write_set_rows;
    if (limit == 0 || limit > sql_bulk_rows) return sql_bulk_rows;
    return static_cast<std::size_t>(std::max<std::uint64_t>(limit - 1, 1));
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
    : m_handle(handle), m_table(std::move(table)), m_schema(schema), m_max_packet(max_packet)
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
    const std::size_t large_before = m_large.size();
    const bool load = m_path == sql_bulk_path::load_data;
    // The row's values as its INSERT statement carries them, separators included.
    std::size_t literals = 2 * (record.size() - 1);
    if (!load) m_data += '(';
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) m_data += load ? "," : ", ";
        if (load && sql_is_large(record[i], m_schema[i])) {
            m_large.push_back({m_data.size(), &record[i]});
            literals += sql_large_text(record[i], sql_large_text::form::literal).size();
            continue;
        }
        try {
            if (!sql_append_value(record[i], m_schema[i], load ? sql_value_form::load_data : sql_value_form::literal,
                                  m_data, m_literal)) {
                tk_trace(2, "A value has no LOAD DATA form: %s", m_literal.c_str());
                return render_result::no_load_form;
            }
        } catch (const tk_exception& e) {
            if (e.level() > 0) throw;
            return render_result::refused;
        }
    }
    m_data += load ? '\n' : ')';
    if (m_large.size() > large_before) {
        // A row of large values goes as long as it would go alone: its
        // "INSERT INTO t VALUES(...)" and the command byte within the
        // server's max_allowed_packet (a larger row is refused here, to be
        // reported as a row alone is). Its other values are counted by their
        // literals (rows of large values are few).
        for (std::size_t i = 0; i < record.size(); ++i)
            if (!sql_is_large(record[i], m_schema[i])) literals += get_fld_append_str(record[i], m_schema[i]).size();
        const std::uint64_t statement = 12 + m_table.size() + 8 + literals + 1;
        if (m_max_packet != 0 && statement + 1 > m_max_packet) return render_result::refused;
    } else if (m_data.size() - start + m_table.size() + 32 > m_limit) {
        // "INSERT INTO t VALUES" + the row + ";" must fit one packet.
        return render_result::refused;
    }
    m_ends.push_back(m_data.size());
    return render_result::ok;
}

bool sql_bulk_writer::render(const std::vector<const udb_record*>& rows)
{
    m_data.clear();
    m_ends.clear();
    m_large.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + 1 < rows.size()) rows[i + 1]->prefetch();
        if (render_row(*rows[i]) != render_result::ok) return false;
    }
    return true;
}

bool sql_bulk_writer::append(const std::vector<const udb_record*>& rows, const std::string& with)
{
    tk_trace(1, "sql_bulk_writer::append(%d)", static_cast<int>(rows.size()));
    if (m_path == sql_bulk_path::rows || rows.empty()) return false;
    if (m_path == sql_bulk_path::load_data) {
        render_result stop = render_result::ok;
        const bool ok = in_transaction([&] { return send_load_data(rows, stop); }, with);
        if (stop != render_result::no_load_form) return ok;
        // Values of this table that LOAD DATA cannot carry: its rows go as
        // INSERTs from here on.
        tk_trace(2, "Rows of %s go by: insert", m_table.c_str());
        m_path = sql_bulk_path::insert;
    }
    if (!render(rows)) return false;
    return in_transaction([&] { return send_inserts(rows.size()); }, with);
}

bool sql_bulk_writer::in_transaction(const std::function<bool()>& send, const std::string& with)
{
    sql_send(m_handle, "START TRANSACTION");
    bool ok = false;
    try {
        ok = send();
        if (ok && !with.empty()) sql_send(m_handle, with);
        if (ok) sql_send(m_handle, "COMMIT");
    } catch (const sql_exception& e) {
        if (e.level() > 0) throw;
        tk_trace(2, "Batch refused: %s", e.what());
        ok = false;
    } catch (...) {
        rollback();
        throw;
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

bool sql_bulk_writer::send_load_data(const std::vector<const udb_record*>& rows, render_result& stop)
{
    std::size_t next = 0;
    std::exception_ptr error;
    infile_feed feed;
    feed.large = &m_large;
    // Called by the client library between the pieces it sends: nothing
    // may leave it by an exception.
    feed.more = [&](std::string_view& data) {
        if (stop != render_result::ok || error) return false;
        m_data.clear();
        m_ends.clear();
        m_large.clear();
        try {
            while (next < rows.size() && m_data.size() < k_feed_piece) {
                if (next + 1 < rows.size()) rows[next + 1]->prefetch();
                stop = render_row(*rows[next]);
                // The rows served stay whole: the file ends before this one.
                if (stop != render_result::ok) return false;
                ++next;
            }
        } catch (...) {
            error = std::current_exception();
            return false;
        }
        data = m_data;
        return !m_data.empty();
    };
    feed_guard guard(m_handle, feed);
    sql_send(m_handle, std::string("LOAD DATA LOCAL INFILE '") + k_feed_name + "' INTO TABLE " + m_table +
                           " CHARACTER SET binary FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\\'' "
                           "ESCAPED BY '\\\\' LINES TERMINATED BY '\\n'");
    if (error) std::rethrow_exception(error);
    if (stop != render_result::ok) return false;
    return statement_ok(rows.size());
}

void sql_bulk_writer::rollback() noexcept
{
    static const std::string sql = "ROLLBACK";
    if (::mysql_real_query(m_handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        tk_trace(2, "ROLLBACK failed: %s", ::mysql_error(m_handle));
}
