// The rows of one table in a dump of today's syntax: extended INSERT
// statements (many rows each, every statement under a size bound), the
// table's keys disabled around its rows and the rows in one transaction, so
// that a client loads them at bulk speed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class dmp_file;

// The size a statement of several rows stays under (ending ";" included):
// the network buffer a dump client works with by default, well within every
// server's default max_allowed_packet. A single row that is larger goes in a
// statement of its own.
inline constexpr std::size_t dmp_extended_insert_bound = 1046528;

class dmp_row_block {
public:
    // Writes to `file` (which must outlive it), each statement ended by
    // `line_break`.
    dmp_row_block(dmp_file& file, std::string line_break);

    // Adds one row ("(v1, v2, ...)") to the table's rows. The first row of a
    // table opens the block ("ALTER TABLE ... DISABLE KEYS" for a MyISAM table, and
    // "SET autocommit=0"); a row that would carry the open statement past
    // the bound ends it first. `quoted_table` is the table's name as written.
    void add(const std::string& quoted_table, std::string_view row);
    // The same for a row of `size` bytes that `write_row` writes to the
    // file itself (a row holding a large value, written in pieces).
    void add(const std::string& quoted_table, std::size_t size, const std::function<void()>& write_row);
    // Ends the open block, if any: the last statement, "ALTER TABLE ...
    // ENABLE KEYS", "COMMIT" and "SET autocommit=1". Nothing when no row was
    // added since the last end.
    void end();

    bool open() const noexcept { return !m_table.empty(); }

private:
    // Everything before a row of `size` bytes: the block's opening, the end
    // of a statement the row would carry past the bound, the new
    // statement's start or the comma.
    void start_row(const std::string& quoted_table, std::size_t size);
    void end_statement();

    dmp_file& m_file;
    std::string m_lb;
    std::string m_table;               // the quoted table of the open block; "" when closed
    bool m_keys_off = false;           // a MyISAM table: DISABLE/ENABLE KEYS around its rows
    std::size_t m_statement_size = 0;  // bytes of the open statement; 0 when none
};
