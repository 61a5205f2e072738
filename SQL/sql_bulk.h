// Bulk appending to a server table: the rows of a batch go in one
// transaction, either as LOAD DATA LOCAL INFILE fed from memory (no file is
// written or read) or as multi-row INSERT statements of bounded size. A
// batch the server refuses or warns about is rolled back whole, so that the
// caller can append its rows one at a time and learn which one fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;
class udb_field;
class udb_record;
class udb_schema;

// How rows reach a server table, from the slowest to the fastest.
enum class sql_bulk_path {
    rows = 0,       // one INSERT per row, each committed on its own
    insert = 1,     // multi-row INSERTs, one transaction per batch
    load_data = 2,  // LOAD DATA LOCAL INFILE from memory, one transaction per batch
};

// "rows", "insert" or "load_data".
const char* sql_bulk_path_name(sql_bulk_path path) noexcept;

// The fastest path bulk appending may take (process-wide). Default
// load_data; the environment variable TABULON_BULK ("rows", "insert",
// "load_data") lowers it for diagnosis. A lower limit is set for tests.
sql_bulk_path sql_bulk_limit() noexcept;
void sql_set_bulk_limit(sql_bulk_path path) noexcept;

// Rows per batch, and the bytes of rendered rows a batch stops at.
inline constexpr std::size_t sql_bulk_rows = 10000;
inline constexpr std::size_t sql_bulk_bytes = 16u * 1024u * 1024u;
// The batches of the destination's transactions kept within its limits
// (process-wide): a Galera cluster refuses a write-set of more rows than
// wsrep_max_ws_rows or more bytes than wsrep_max_ws_size. 0: no limit.
// Rows per batch become at most the row limit, rendered bytes at most half
// the byte limit (a write-set carries each row's image and keys besides).
void sql_set_write_set_limits(std::uint64_t max_rows, std::uint64_t max_bytes) noexcept;
// sql_bulk_rows and sql_bulk_bytes within those limits (at least 1 row,
// 1,024 bytes).
std::size_t sql_bulk_batch_rows() noexcept;
std::size_t sql_bulk_batch_bytes() noexcept;

// Installs on the connection the local-file handler that serves nothing: a
// server that asks the client for a file (a LOAD DATA LOCAL of its own) is
// refused; only the rows a bulk append feeds are ever sent.
void sql_refuse_local_files(st_mysql* handle) noexcept;

// Appends the LOAD DATA form of one INSERT value literal (as
// get_fld_append_str writes it) to `out`: NULL as \N, a number bare, a
// quoted string or a hexadecimal constant as a quoted field with backslash
// escapes. False (and `out` unspecified) for a literal of another form.
bool sql_load_data_field(std::string_view literal, std::string& out);

// A large value of a LOAD DATA batch (sql_is_large): its field is fed in
// pieces where it stands in the rendered rows, never rendered whole.
struct sql_bulk_large {
    std::size_t at;          // its place in the rendered rows
    const udb_field* value;
};

class sql_bulk_writer {
public:
    // Chooses the path for `table` on the connection (traced): none below
    // 5.5.3 or for a table whose engine has no transactions (a batch could
    // not be undone); LOAD DATA when the limit allows it and the server has
    // local_infile on; multi-row INSERTs otherwise. `schema` (the table's
    // columns) must outlive the writer. `max_packet` is the server's
    // max_allowed_packet (0 unknown). `transactional`: whether the table's
    // engine has transactions when the caller knows (a table it has just
    // made); asked of the server otherwise. A row holding a large value
    // (sql_is_large) goes by LOAD DATA, the value fed in pieces, when its
    // INSERT statement would fit max_allowed_packet; by INSERT it takes
    // the way of a row alone.
    sql_bulk_writer(st_mysql* handle, std::string table, const udb_schema& schema,
                    std::uint64_t max_packet, std::optional<bool> transactional = std::nullopt);

    sql_bulk_path path() const noexcept { return m_path; }

    // Appends the rows as one transaction: true when every row arrived with
    // no warning; false when it was refused or warned about, or a row cannot
    // take this form (value count, a value without a literal, a row over the
    // packet limit): nothing of the batch stays. A lost connection raises
    // its sql_exception. `with` (unless empty) is sent in the same
    // transaction after the rows.
    bool append(const std::vector<const udb_record*>& rows, const std::string& with = {});

private:
    enum class render_result { ok, refused, no_load_form };
    sql_bulk_path choose_path(std::uint32_t version, std::optional<bool> transactional);
    bool render(const std::vector<const udb_record*>& rows);
    render_result render_row(const udb_record& record);
    // Runs `send` in a transaction, rolled back unless it returned true.
    // Runs `send` in a transaction, `with` (unless empty) sent before its
    // COMMIT; rolled back when `send` is false or raises.
    bool in_transaction(const std::function<bool()>& send, const std::string& with);
    bool send_inserts(std::size_t rows);
    // LOAD DATA of the rows, rendered while they are sent; `stop` tells a
    // row that could not be rendered (the batch is then not taken).
    bool send_load_data(const std::vector<const udb_record*>& rows, render_result& stop);
    bool statement_ok(std::size_t rows);
    void rollback() noexcept;

    st_mysql* m_handle;
    std::string m_table;   // quoted
    const udb_schema& m_schema;
    std::size_t m_limit;   // bytes of one statement or row
    std::uint64_t m_max_packet;
    sql_bulk_path m_path = sql_bulk_path::rows;

    std::string m_data;                 // the rendered rows (of a piece of a LOAD DATA)
    std::vector<std::size_t> m_ends;    // where each rendered row ends in m_data
    std::string m_literal;              // scratch
    std::vector<sql_bulk_large> m_large;  // in the order of their places in m_data
};
