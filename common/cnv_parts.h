// The generic parts of the converter: tk_converter (source and destination
// names; the thread body the run implements) and udb_converter (mode, table
// list, flags and the run's progress fields).
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TK/tk_threa.h"

// Conversion modes: what happens when the destination database or table
// already exists.
enum tab_mode : std::int32_t {
    tab_mode_overwrite_db = 0,      // overwrite the entire database
    tab_mode_overwrite_tables = 1,  // overwrite existing tables only
    tab_mode_skip_tables = 2,       // skip existing tables
    tab_mode_merge = 3,             // append the records to the existing tables
};

// Bounded waits of a run on both connections, in seconds (0: no limit).
struct tab_timeouts {
    unsigned connect_s = 30;  // connecting and logging in to either server
    unsigned read_s = 600;    // one answer of either server (a read or a write)
    unsigned lock_s = 60;     // the destination's DDL waiting on another session's lock
};

class tk_converter : public tk_thread_body {
public:
    std::string src;   // source database name ("src")
    std::string dest;  // MySQL database name (direct) or dump-file path ("dest")
};

class udb_converter : public tk_converter {
public:
    // mode := argument (no range check; callers pass 0 to 3).
    void set_mode(std::int32_t mode);
    std::int32_t mode() const noexcept { return m_mode; }

    // Tables to convert, in order. In the agent an empty list stands for all
    // tables of the source database.
    std::vector<std::string> tables;
    bool tab_def = false;   // definitions only ("tab_def")
    bool skip_idx = false;  // skip indexes and foreign keys ("skip_idx")

    // Progress of a run, written by the run and read by the wizard's timer.
    std::atomic<bool> finished{false};
    std::atomic<std::int32_t> table_rec_count{0};  // rows of the current table
    std::atomic<std::int32_t> rec_index{0};        // row being copied, from 0
    std::atomic<std::int32_t> num_tables{0};       // entries in the list during a run
    std::atomic<std::int32_t> table_index{0};      // current entry, from 0
    std::atomic<std::int32_t> rows_per_second{0};  // copy rate of the current table, 0 until known
    std::atomic<std::int32_t> seconds_left{-1};    // time left for the current table, -1 until known
    // Called by the run on its own thread when a table's copy starts, about
    // every second of it, and when it ends (argument true); set before the
    // run.
    std::function<void(bool table_done)> progress_listener;
    void set_current_table(const std::string& name);
    std::string current_table() const;

private:
    std::int32_t m_mode = tab_mode_overwrite_db;
    mutable std::mutex m_current_mutex;
    std::string m_current_table;
};
