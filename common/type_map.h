// Date column analysis: per-table statistics of the values copied into the
// DATETIME columns (dates_map), and the statements that narrow a column to
// DATE or TIME, or widen it to CHAR(19), once the table's rows are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class udb_schema;
class udb_record;
class udb_database;

// Column kinds, the same numbers as a date column's detail.
inline constexpr std::int32_t tm_kind_char = 0;      // "CHAR(19)"
inline constexpr std::int32_t tm_kind_datetime = 1;  // "DATETIME"
inline constexpr std::int32_t tm_kind_date = 2;      // "DATE"
inline constexpr std::int32_t tm_kind_time = 3;      // "TIME"

// The column type written for a kind ("" for a kind outside 0 to 3).
const char* tm_kind_type(std::int32_t kind) noexcept;

// One watched column.
struct types_map_entry {
    std::int32_t column = 0;        // position in the source (and destination) schema
    std::string name;               // the source column's name
    std::int32_t kind = tm_kind_char;  // the kind decided so far
    std::int32_t created_kind = tm_kind_datetime;  // the kind the column was created with
    bool seen = false;              // a non-empty value has been examined
};

// The base: the destination table name and the watched columns.
class types_map {
public:
    // Traces "types_map::ctor(%s)".
    explicit types_map(std::string table);
    virtual ~types_map();

    const std::string& table() const noexcept { return m_table; }
    std::vector<types_map_entry>& entries() noexcept { return m_entries; }
    const std::vector<types_map_entry>& entries() const noexcept { return m_entries; }

protected:
    std::string m_table;
    std::vector<types_map_entry> m_entries;
};

// One entry per date column (VT_DATE) of the source schema, in column order.
class dates_map : public types_map {
public:
    dates_map(std::string table, const udb_schema& source_schema, std::int32_t created_kind);

    // Updates the entries from one written record: a column that held only
    // dates ends as DATE, only times as TIME, dates and date-times as
    // DATETIME, a time mixed with dates (or a first value that is no date)
    // as CHAR(19).
    void add_rec_stat(const udb_record& record);
};

// The statements that change each column whose decided kind differs from
// the created one (a column that held nothing stays as created). Names bare
// for versions up to 202501 (0x031705), in grave accents above.
// `version` is the MySQL engine's version word.
std::vector<std::string> date_post_statements(const udb_schema& dest_schema, dates_map& map,
                                              std::uint32_t version);

// Runs the statements through the destination's query. A statement that
// fails with a recoverable error (a standard exception, or a toolkit one of
// level 0 such as a refused ALTER) is traced and skipped; stopping and
// internal errors leave. `version` as above.
void date_post_process(udb_database& database, const udb_schema& dest_schema, dates_map& map,
                       std::uint32_t version);
