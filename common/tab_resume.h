// The state of a direct run kept in the destination database, so that a run
// that stopped (a lost connection, a kill) can be continued with --resume
// from any machine: one row for the run (its options) and one per table
// (its key, the last key committed with its rows, done or not). The row of
// a table is written in the same transaction as each batch of its rows.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "OLE/ole_var.h"

class udb_database;
class udb_recordset;

// The state table's name in the destination database.
inline constexpr const char* tab_resume_table = "tabulon_resume";

// What the state says of one table of the run's list.
struct tab_resume_entry {
    enum class state_t { copying, done, kept };
    state_t state = state_t::copying;
    std::string source_table;
    std::string dest_table;
    std::vector<std::string> key;       // the columns its rows go in the order of; empty: none
    std::vector<ole_variant> last_key;  // the key of the last row committed; empty: none yet
    long long rows_done = 0;            // rows read up to that row (in key order)
    bool created = false;               // the run created the table (its keys are the run's to make)
    std::string definition;             // tab_resume_definition of the source table
};

// The key a table's rows are read in the order of: its primary key, else
// its first unique key whose columns all refuse NULL; empty when it has
// neither.
std::vector<std::string> tab_resume_key(const udb_recordset& table);

// A text that changes when the table's columns or keys change.
std::string tab_resume_definition(const udb_recordset& table);

// Encodes a list of values (integers and strings) as bytes and back
// (exact: a string keeps every byte). decode raises tk_exception for a
// text that is no such list.
std::string tab_resume_encode(const std::vector<ole_variant>& values);
std::vector<ole_variant> tab_resume_decode(const std::string& bytes);

// "name=value" lines of the options that must not change between a run and
// its resumption; tab_resume_options_change names the first one that did
// ("" when none).
std::string tab_resume_options_change(const std::string& before, const std::string& now);

class tab_resume_book {
public:
    // Prepares the state table in `dest` for a run with the options text
    // `options`. A new run creates it (or empties what a stopped run left);
    // a resumed run (`resume`) reads it and refuses, with tk_exception
    // level 1 and the reason, when there is none or the options changed.
    tab_resume_book(udb_database& dest, const std::string& options, bool resume);

    bool resumed() const noexcept { return m_resumed; }
    // A resumed run: what the state says of list entry `i`; null when
    // nothing (the entry had not started, or the run is new).
    const tab_resume_entry* entry(std::size_t i) const;
    const std::map<std::size_t, tab_resume_entry>& entries() const noexcept { return m_entries; }

    // Statements that record the entry: started (its rows not yet sent),
    // advanced (sent in the transaction of the rows up to `last_key`),
    // done or kept as it was.
    std::string started_sql(std::size_t i, const tab_resume_entry& e) const;
    std::string advanced_sql(std::size_t i, const std::vector<ole_variant>& last_key, long long rows_done) const;
    std::string finished_sql(std::size_t i, tab_resume_entry::state_t state) const;

    // The run completed: the state table is removed.
    void remove(udb_database& dest);

private:
    void read(udb_database& dest, const std::string& options);

    bool m_resumed = false;
    std::map<std::size_t, tab_resume_entry> m_entries;
};
