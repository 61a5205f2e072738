// The conversion run: every selected table of the source copied into the
// destination, row by row, with date analysis and duplicate repair, then the
// foreign keys; progress fields for the wizard's timer; console lines for
// the agent.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "MSS/odb_hndl.h"
#include "SQL/sql_bulk.h"
#include "SQL/sql_db.h"
#include "SQL/sql_dupl.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "SQL/sql_fk.h"
#include "SQL/sql_recs.h"
#include "SQL/sql_util.h"
#include "TK/tk_report.h"
#include "TK/tk_status.h"
#include "TK/tk_threa.h"
#include "TK/tk_singl.h"
#include "TK/tk_fold.h"
#include "TK/tk_utils.h"
#include "UDB/udb_db.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"
#include "common/tab_jobs.h"
#include "common/tab_merge.h"
#include "common/tab_resume.h"
#include "common/type_map.h"

// The server's answer for a full table (ER_RECORD_FILE_FULL) or a full disk
// (ER_DISK_FULL, or a write that failed with ENOSPC, "Errcode: 28").
tab_storage_full tab_storage_full_of(const tk_exception& e)
{
    constexpr int mysql_base = 0x400000;
    const int mysql_errno = e.code() - mysql_base;
    const std::string& text = e.message();
    if (mysql_errno == 1021 || ((mysql_errno == 3 || mysql_errno == 1030 || mysql_errno == 1114) &&
                                (text.find("Errcode: 28") != std::string::npos ||
                                 text.find("error 28 ") != std::string::npos ||
                                 text.find("No space left on device") != std::string::npos)))
        return tab_storage_full::disk;
    if (mysql_errno == 1114) return tab_storage_full::table;
    return tab_storage_full::no;
}

tk_exception tab_storage_full_error(const tk_exception& e, const error_handler& handler, const std::string& table,
                                    long long rest, tab_storage_full full)
{
    std::string text = handler.messages().convert(e.code());
    if (text.empty()) text = e.message();
    if (!text.empty() && text.back() != '.') text += '.';
    text += " The copy of " + table + " stopped here: its remaining " + tk_group_digits(rest) +
            (rest == 1 ? " row was" : " rows were") + " not sent.";
    if (full == tab_storage_full::disk) text += " The conversion stopped: the destination's disk is full.";
    return tk_exception(text, 0, full == tab_storage_full::disk ? 1 : 0);
}

namespace {

// Points the converter at the run's objects while the run lasts.
class objects_run_guard {
public:
    objects_run_guard(obj_run*& slot, obj_run& run) : m_slot(slot) { m_slot = &run; }
    ~objects_run_guard() { m_slot = nullptr; }
    objects_run_guard(const objects_run_guard&) = delete;
    objects_run_guard& operator=(const objects_run_guard&) = delete;

private:
    obj_run*& m_slot;
};

// One line on the console. Names come from the source: their control
// characters are shown escaped, never sent to the terminal.
void console_line(std::FILE* stream, const std::string& text)
{
    const auto console = tk_console_lock();
    tk_status_clear();
    std::fputs(tk_printable(text).c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// One run's working state: the converter, both databases and the table-name
// validator. A job of a parallel run has its own, over its own databases,
// and the run's halt flag.
class tab_run_state {
public:
    tab_run_state(tabulon_convertor& conv, udb_database& source, udb_database& dest,
                  udb_validator& validator, const std::atomic<bool>* halt = nullptr)
        : m_conv(conv), m_source(source), m_dest(dest), m_validator(validator), m_halt(halt),
          m_agent(conv.scope() == tab_settings_scope::dump_options),
          m_console(m_agent && !conv.quiet)
    {
    }

    // The table steps for list entry `name`; `taken` is its destination
    // name when the run took it ahead (a parallel run, a merge), else the
    // steps take it. `unchecked`: its rows go with the destination's
    // foreign-key checks off (a table of a foreign-key cycle in a merge).
    // `entry`: its place in the run's list (the resumption state's row).
    void convert_table(std::size_t entry, const std::string& name, const std::string* taken = nullptr,
                       bool unchecked = false);
    // A stop requested: the run ends here, as stopped (tk_final_exception).
    void check_stop() const;
    // The resumption state the run keeps (a direct run); null: none.
    void set_book(const tab_resume_book* book) noexcept { m_book = book; }

private:
    // Where a table's rows start: the key they go in the order of, and in
    // a resumed table the rows read before and the last key committed.
    struct row_start {
        std::vector<std::size_t> key;  // the key's columns in the record; empty: no state kept
        long long done = 0;
    };
    void map_dest_name(const std::string& name, const std::string& dest);
    void copy_rows(std::size_t entry, const std::string& name, udb_recordset& src, udb_recordset& dst,
                   const row_start& start);
    void record_state(const std::string& sql);

    tabulon_convertor& m_conv;
    udb_database& m_source;
    udb_database& m_dest;
    udb_validator& m_validator;
    const std::atomic<bool>* m_halt;  // a parallel run's stop of all jobs; null alone
    bool m_agent;
    bool m_console;  // the agent's progress lines
    const tab_resume_book* m_book = nullptr;
};

}  // namespace

std::string tab_take_dest_name(udb_validator& validator, const std::string& name)
{
    const std::string dest = validator.is_acceptable(name) ? name : validator.get_safe_name(name);
    // A destination name given in this run is taken, whether it was
    // generated or accepted as it was: no later table may get it again, in
    // any letter case (dbo.T, sales.T and dbo.t are three tables).
    if (dest != name) tk_trace(2, "Store generated table name '%s'", dest.c_str());
    validator.add_taken_name(dest);
    validator.add_name_in_use(dest);
    return dest;
}

namespace {

// Foreign keys written later name their tables as the source lists them:
// every table converted is mapped to its destination name, so that a list
// spelt in another letter case, or a renamed table, is found under the name
// it was created with. A table whose name changed (in letter case too) is
// reported once.
void tab_run_state::map_dest_name(const std::string& name, const std::string& dest)
{
    const std::string source = m_source.listed_name(name).value_or(name);
    m_dest.names_map().table_map().add(source, dest);
    if (dest != source) tk_report(tk_loss::notice, "Table '" + source + "' -> '" + dest + "'");
}

// A stop requested from another thread (the wizard's Cancel), or another
// job's stop in a parallel run, ends the run between rows and tables,
// quietly, as an abort does.
void tab_run_state::check_stop() const
{
    if (m_conv.stop_requested() || (m_halt && m_halt->load())) {
        tk_trace(2, "Conversion cancelled");
        throw tk_final_exception();
    }
}

// The rows of a table of a foreign-key cycle go with the destination's
// checks off, on the connection that writes them; its keys are checked
// after the last table.
class unchecked_rows {
public:
    unchecked_rows(udb_database& dest, bool unchecked) : m_dest(unchecked ? &dest : nullptr)
    {
        if (m_dest) m_dest->query("SET FOREIGN_KEY_CHECKS = 0");
    }
    ~unchecked_rows()
    {
        if (!m_dest) return;
        try {
            m_dest->query("SET FOREIGN_KEY_CHECKS = 1");
        } catch (const std::exception& e) {
            // The connection is gone: the run has stopped already.
            tk_trace(2, "Foreign-key checks not restored: %s", e.what());
        }
    }
    unchecked_rows(const unchecked_rows&) = delete;
    unchecked_rows& operator=(const unchecked_rows&) = delete;

private:
    udb_database* m_dest;
};

void tab_run_state::record_state(const std::string& sql)
{
    if (m_book) m_dest.query(sql);
}

namespace {

std::string key_text(const std::vector<std::string>& key, const std::vector<ole_variant>& values)
{
    std::string names;
    std::string shown;
    for (std::size_t i = 0; i < key.size(); ++i) {
        names += (i ? ", " : "") + key[i];
        const bool text = i < values.size() && values[i].vartype() == VT_BSTR;
        shown += (i ? ", " : "") + (text ? "'" + values[i].bstr() + "'" : i < values.size() ? values[i].to_string() : "");
    }
    return "(" + names + ") = (" + shown + ")";
}

// The positions of the key's columns in the table's records.
std::vector<std::size_t> key_positions(const udb_recordset& src, const std::vector<std::string>& key)
{
    std::vector<std::size_t> out;
    for (const std::string& k : key)
        for (std::size_t c = 0; c < src.schema().size(); ++c)
            if (tk_iequal(src.schema()[c].name, k)) {
                out.push_back(c);
                break;
            }
    return out;
}

}  // namespace

void tab_run_state::convert_table(std::size_t entry, const std::string& name, const std::string* taken, bool unchecked)
{
    check_stop();
    if (!m_halt) {
        // Jobs show their progress when their rows advance.
        m_conv.set_current_table(name);
        m_conv.table_rec_count = 0;
        m_conv.rec_index = 0;
        // No rate yet: the previous table's figures are not this one's.
        m_conv.rows_per_second = 0;
        m_conv.seconds_left = -1;
    }
    if (m_agent && !m_source.is_table_exist(name)) {
        // A table asked for that cannot arrive: the run is not complete. The
        // line goes with the run's other messages about what was asked for.
        if (!m_console) {
            tk_report(tk_loss::table, "Table " + name + " not exists");
            return;
        }
        console_line(stdout, "Table " + name + " not exists");
        error_handler::instance().note_loss(tk_loss::table);
        return;
    }
    std::unique_ptr<udb_recordset> src = m_source.get_table(name, udb_mode_read_only);
    TK_ASSERT(src != nullptr);
    // Known from the opening on (the destination may read it as the table is made).
    const std::int32_t count = src->record_count();
    if (!m_halt) m_conv.table_rec_count = count;
    const std::string dest = taken ? *taken : tab_take_dest_name(m_validator, name);
    const std::int32_t mode = m_conv.mode();
    auto* server = dynamic_cast<sql_database*>(&m_dest);
    const tab_resume_entry* before = m_book ? m_book->entry(entry) : nullptr;
    using state_t = tab_resume_entry::state_t;
    if (before && before->state != state_t::copying) {
        // Done (or kept) before the stop: as it is. Its keys are made after
        // the tables as if this run had made it.
        if (before->state == state_t::kept) {
            if (m_console)
                console_line(stdout, "Keeping existing table " + name + (dest == name ? "" : " (" + dest + ")"));
            return;
        }
        map_dest_name(name, dest);
        if (server && before->created && m_dest.is_table_exist(dest)) server->adopt_table(dest);
        // The views and synonyms may name it as they would a table made now.
        if (obj_run* objects = m_conv.objects_run())
            objects->created(m_source, name, dest, src->schema(), m_dest.names_map().fn_map(dest));
        m_conv.count_table_done();
        if (m_console) console_line(stdout, "Table " + name + " was complete before the stop: kept");
        return;
    }
    // Its rows go in the order of its key, so that a stop can be resumed
    // after the last batch committed; without one it starts again.
    row_start start;
    std::vector<std::string> key;
    if (m_book && !m_conv.tab_def) {
        key = tab_resume_key(*src);
        if (!key.empty() && !src->read_in_key_order(key, {})) key.clear();
    }
    bool continues = false;
    if (before && !before->key.empty() && key == before->key && m_dest.is_table_exist(dest)) {
        if (before->last_key.empty() || src->read_in_key_order(key, before->last_key)) {
            continues = true;
            start.done = before->last_key.empty() ? 0 : before->rows_done;
        }
    }
    if (m_book && m_book->resumed() && !continues && m_dest.is_table_exist(dest)) {
        // A table the stopped run had begun (or, in modes 0 and 1, made
        // before it could say so) starts again; in mode 2 a table it had
        // not begun was there before it and is kept, in mode 3 one it had
        // not begun is merged into as a new run would.
        if (mode == tab_mode_merge && before)
            throw tk_exception("Cannot resume table " + name + ": its rows were being merged and it has no key to "
                               "continue by. Start a new run.", 1);
        if (before || mode == tab_mode_overwrite_db || mode == tab_mode_overwrite_tables) m_dest.delete_tab(dest);
    }
    if (!continues && m_dest.is_table_exist(dest)) {
        if (mode == tab_mode_skip_tables) {
            // Said where its copy would have been, so the DBA sees what was not touched.
            if (m_console)
                console_line(stdout, "Keeping existing table " + name + (dest == name ? "" : " (" + dest + ")"));
            if (m_book) {
                tab_resume_entry kept;
                kept.state = state_t::kept;
                kept.source_table = name;
                kept.dest_table = dest;
                record_state(m_book->started_sql(entry, kept));
            }
            return;
        }
        if (mode == tab_mode_overwrite_tables) m_dest.delete_tab(dest);
    }
    map_dest_name(name, dest);
    // A table created now takes the source's descriptions.
    const bool creates = !m_dest.is_table_exist(dest);
    tab_resume_entry begun;
    begun.source_table = name;
    begun.dest_table = dest;
    begun.key = key;
    begun.definition = tab_resume_definition(*src);
    begun.created = creates;
    if (m_book && !continues) record_state(m_book->started_sql(entry, begun));
    obj_run* objects = m_conv.objects_run();
    if (objects && creates) objects->describe(m_source, name, dest, src->schema());
    const udb_indexes no_indexes;
    std::unique_ptr<udb_recordset> dst =
        m_dest.create_table(dest, src->schema(), m_conv.skip_idx ? no_indexes : src->indexes());
    TK_ASSERT(dst != nullptr);
    if (continues && server && before->created) server->adopt_table(dest);
    if (m_book && !continues && !key.empty() && dst->bulk_capacity() == 0) {
        // Rows that go one at a time (a table without transactions, such
        // as the MyISAM tables of --skip_idx) cannot be committed with the
        // state: such a table starts again.
        key.clear();
        begun.key.clear();
        record_state(m_book->started_sql(entry, begun));
    }
    if (objects) objects->created(m_source, name, dest, src->schema(), m_dest.names_map().fn_map(dest));
    if (mode == tab_mode_merge) {
        const std::string refusal = tab_merge_refusal(src->schema(), src->indexes(), dst->schema());
        if (!refusal.empty())
            throw tk_exception("The structure of data source does not conform to the destination table: " +
                                   refusal + ".",
                               0);
    }

    m_conv.count_table_done();
    tk_trace(3, "Converting table %s (%d records)", name.c_str(), count);
    if (m_console) {
        if (continues)
            console_line(stdout, "Resuming table " + name + " after " +
                                     (before->last_key.empty() ? std::string("its first row (no batch was committed)")
                                                               : "key " + key_text(key, before->last_key) + ", " +
                                                                     tk_group_digits(start.done) + " of " +
                                                                     tk_group_digits(count) + " records copied before") +
                                     ": " + tk_group_digits(src->record_count()) + " records left");
        else
            console_line(stdout, "Converting table " + name + " (" + std::to_string(count) + " records)");
    }
    if (m_book) start.key = key_positions(*src, key);
    if (src->record_count() > 0 && !m_conv.tab_def) {
        const unchecked_rows checks_off(m_dest, unchecked);
        copy_rows(entry, name, *src, *dst, start);
    }
    if (m_book) record_state(m_book->finished_sql(entry, state_t::done));
}

// Appends the record. A duplicate-key refusal that the resolver repairs
// (modes 0 to 2) is followed by the same record again, so the row that met
// it arrives too; a refusal it cannot repair leaves here.
static void append_row(const udb_record& record, udb_recordset& dst,
                       mysql_resolve_duplicates& resolver, bool merge)
{
    for (;;) {
        try {
            dst.append_record(record);
            return;
        } catch (const sql_exception& e) {
            if (merge || !resolver.handle_if(e)) throw;
            tk_trace(2, "Table repaired; the record is appended again");
        }
    }
}

// Jobs of a parallel run set the progress fields together under this lock.
std::mutex g_progress_mutex;

// The copy rate and the time left of the current table: the converter's
// progress fields, and a call to its progress listener about every second.
// Alone, the record index follows every row; a job of a parallel run sets
// every field of its table at once, so the fields show the table that last
// advanced, never a mix of two.
class progress_meter {
public:
    using clock = std::chrono::steady_clock;

    // `done`: the rows a resumed table had before (the rate counts this run's).
    progress_meter(tabulon_convertor& conv, const std::string& table, std::int32_t count, bool shared,
                   std::int32_t done = 0)
        : m_conv(conv), m_table(table), m_count(count), m_shared(shared), m_start(clock::now()), m_next(m_start),
          m_before(done), m_done(done)
    {
        publish(false, [&] {
            m_conv.rows_per_second = 0;
            m_conv.seconds_left = -1;
        });
    }
    // After each row: cheap, the clock is read every 256 rows.
    void row()
    {
        ++m_done;
        if (!m_shared) m_conv.rec_index = m_done;
        if ((static_cast<std::uint32_t>(m_done) & 255u) != 0) return;
        const clock::time_point now = clock::now();
        if (now < m_next) return;
        m_next = now + std::chrono::seconds(1);
        publish(false, [&] { update(now); });
    }
    void done()
    {
        publish(true, [&] { update(clock::now()); });
    }

private:
    template <class Set>
    void publish(bool table_done, Set set)
    {
        if (!m_shared) {
            set();
            notify(table_done);
            return;
        }
        std::lock_guard lock(g_progress_mutex);
        m_conv.set_current_table(m_table);
        m_conv.table_rec_count = m_count;
        m_conv.rec_index = m_done;
        set();
        notify(table_done);
    }
    void update(clock::time_point now)
    {
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double done = m_done - m_before;
        if (seconds <= 0 || done <= 0) return;
        const double rate = done / seconds;
        m_conv.rows_per_second = static_cast<std::int32_t>(rate);
        const double left = m_count - static_cast<double>(m_done);
        m_conv.seconds_left = left > 0 ? static_cast<std::int32_t>(left / rate + 0.5) : 0;
    }
    void notify(bool table_done)
    {
        if (m_conv.progress_listener) m_conv.progress_listener(table_done);
    }

    tabulon_convertor& m_conv;
    const std::string& m_table;
    std::int32_t m_count;
    bool m_shared;
    clock::time_point m_start;
    clock::time_point m_next;
    std::int32_t m_before;    // rows read before a resumed run
    std::int32_t m_done = 0;  // rows read
};

// A rough size of a record's values, to bound the memory a batch holds.
static std::size_t record_weight(const udb_record& record)
{
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const udb_field& field = record[i];
        if (field.vartype() == VT_BSTR)
            bytes += field.bstr().size();
        else if (field.vartype() == VT_BYTE_ARRAY)
            bytes += field.bytes().size() * 2;
        else
            bytes += 16;
    }
    return bytes;
}


// The rows of a table on their way to a destination that takes them in
// batches: the records, taken over from the source, and their indexes in the table, kept until
// the batch arrived. A batch the destination refuses goes again row by row,
// exactly as rows go without batches, so that the failing row is reported
// with its record number and duplicate repair works as before.
class row_batch {
public:
    explicit row_batch(std::size_t capacity) : m_capacity(capacity), m_byte_limit(sql_bulk_batch_bytes()) {}

    // Whether a row of `weight` (record_weight) would carry the batch past
    // its bytes: a batch that holds rows already goes first, so that a
    // batch holds at most its bytes or one row, however large.
    bool overflows(std::size_t weight) const noexcept { return m_size > 0 && m_bytes + weight > m_byte_limit; }
    // Takes the source's current row `item` of `weight`.
    void add(udb_recordset& source, udb_record& item, std::int32_t index, std::size_t weight)
    {
        if (m_size == m_records.size()) m_records.push_back(std::make_unique<udb_record>());
        udb_record& record = *m_records[m_size];
        source.take_item(item, record);
        if (m_indexes.size() <= m_size) m_indexes.resize(m_size + 1);
        m_indexes[m_size] = index;
        if (weight >= sql_large_value) m_heavy.push_back(m_size);
        ++m_size;
        m_bytes += weight;
    }
    bool full() const noexcept { return m_size >= m_capacity || m_bytes >= m_byte_limit; }
    bool empty() const noexcept { return m_size == 0; }
    std::size_t size() const noexcept { return m_size; }
    const udb_record& record(std::size_t i) const { return *m_records[i]; }
    std::int32_t index(std::size_t i) const { return m_indexes[i]; }
    std::vector<const udb_record*> pointers() const
    {
        std::vector<const udb_record*> out;
        out.reserve(m_size);
        for (std::size_t i = 0; i < m_size; ++i) out.push_back(m_records[i].get());
        return out;
    }
    // The rows are past their use: the records stay for the next rows, but
    // not the large values they hold.
    void clear() noexcept
    {
        for (std::size_t i : m_heavy) m_records[i]->release_storage_over(sql_large_value);
        m_heavy.clear();
        m_size = 0;
        m_bytes = 0;
    }

private:
    std::size_t m_capacity;
    std::size_t m_byte_limit;  // within the destination's write-set limit
    std::size_t m_size = 0;
    std::size_t m_bytes = 0;
    std::vector<std::size_t> m_heavy;  // rows of large values
    std::vector<std::unique_ptr<udb_record>> m_records;  // kept for reuse
    std::vector<std::int32_t> m_indexes;
};

void tab_run_state::copy_rows(std::size_t entry, const std::string& name, udb_recordset& src, udb_recordset& dst,
                              const row_start& start)
{
    const bool merge = m_conv.mode() == tab_mode_merge;
    // The resumption state goes in the transaction of the rows up to a
    // record: its key, and how many rows were read up to it.
    auto* tracked = m_book && !start.key.empty() ? dynamic_cast<sql_recordset*>(&dst) : nullptr;
    const auto state_at = [&](const udb_record& record, std::int32_t index) {
        if (!tracked) return;
        std::vector<ole_variant> key;
        for (std::size_t c : start.key) key.push_back(record[c]);
        tracked->set_commit_statement(m_book->advanced_sql(entry, key, static_cast<long long>(index) + 1));
    };
    mysql_resolve_duplicates resolver(m_dest, dst);
    dates_map dates(dst.name(), src.schema(), tm_kind_datetime);
    // A full table or disk stops the table at once (a full disk the run);
    // otherwise each kind of failure is shown k_shown_same_errors times and
    // counted after that, the rest told in one line at the table's end.
    bool stopped = false;
    std::map<int, long long> same_errors;  // error code -> failed rows
    long long hidden = 0;
    const long long total = start.done + src.record_count();
    const auto report_row = [&](const tk_exception& e, std::int32_t index) {
        error_handler& handler = error_handler::instance();
        handler.set_record_context(name, index + 1);
        const tab_storage_full full = tab_storage_full_of(e);
        if (full != tab_storage_full::no) {
            stopped = true;
            const long long rest = std::max<long long>(0, total - index - 1);
            for (long long i = 0; i < rest; ++i) handler.note_loss(tk_loss::row);
            handler.handle(tab_storage_full_error(e, handler, name, rest, full), 0);
            return;
        }
        if (++same_errors[e.code()] > tab_shown_same_errors) {
            ++hidden;
            handler.note_loss(tk_loss::row);
            return;
        }
        handler.handle(e, 0);
    };
    // One row as rows go without batches: appended (repaired and appended
    // again after a duplicate key), counted for the date analysis, or
    // reported with its record number.
    const auto append_one = [&](const udb_record& record, std::int32_t index) {
        try {
            state_at(record, index);
            append_row(record, dst, resolver, merge);
            m_conv.count_rows_arrived(1);
            if (!merge) dates.add_rec_stat(record);
            // The row arrived, but not necessarily as it was.
            for (const std::string& warning : dst.take_warnings())
                tk_report(tk_loss::value, name + ", record #" + std::to_string(index + 1) +
                                              ": the server warned: " + warning);
        } catch (const sql_exception& e) {
            report_row(e, index);
        } catch (const sql_value_exception& e) {
            report_row(e, index);
        }
    };
    // Batches: one is filled from the source while the other is written,
    // on a thread of its own, to the destination (the destination's
    // connection is used by one thread at a time: a batch is settled, and
    // its rows go row by row if it was refused, before the next is sent).
    const std::size_t capacity = dst.bulk_capacity();
    row_batch batches[2] = {row_batch(capacity), row_batch(capacity)};
    std::size_t filling = 0;
    std::size_t sending = 0;
    // Declared after the batches: its destruction waits for the write.
    tk_task_thread writer;
    std::future<bool> in_flight;
    const auto settle = [&] {
        if (!in_flight.valid()) return;
        row_batch& batch = batches[sending];
        bool arrived = false;
        try {
            arrived = in_flight.get();
        } catch (const sql_exception& e) {
            // A failure that ends the run (a lost connection): reported
            // with the first record of the batch.
            report_row(e, batch.index(0));
        }
        if (arrived) m_conv.count_rows_arrived(static_cast<long long>(batch.size()));
        if (!arrived) {
            tk_trace(2, "Batch of %d rows goes row by row", static_cast<int>(batch.size()));
            for (std::size_t i = 0; i < batch.size() && !stopped; ++i) {
                check_stop();
                append_one(batch.record(i), batch.index(i));
            }
        }
        batch.clear();
    };
    const auto send = [&] {
        settle();
        row_batch& batch = batches[filling];
        if (batch.empty() || stopped) return;
        sending = filling;
        filling = 1 - filling;
        state_at(batch.record(batch.size() - 1), batch.index(batch.size() - 1));
        // The date analysis of the rows that arrived runs on the writing
        // thread too: the reading thread only reads.
        in_flight = writer.run([&dst, &dates, merge, rows = batch.pointers()] {
            if (!dst.append_batch(rows)) return false;
            if (!merge)
                for (const udb_record* row : rows) dates.add_rec_stat(*row);
            return true;
        });
    };
    progress_meter meter(m_conv, name, static_cast<std::int32_t>(total), m_halt != nullptr,
                         static_cast<std::int32_t>(start.done));
    src.reset();
    auto index = static_cast<std::int32_t>(start.done);
    try {
        for (; !src.is_eof() && !stopped; ++index) {
            check_stop();
            tk_trace(1, "Converting %d record", index);
            udb_record* record = nullptr;
            try {
                record = src.get_item();
                TK_ASSERT(record != nullptr);
                if (index == start.done && !merge) resolver.check_1st_rec(*record);
            } catch (const sql_exception& e) {
                report_row(e, index);
                record = nullptr;
            }
            if (record != nullptr) {
                if (capacity == 0) {
                    append_one(*record, index);
                } else {
                    const std::size_t weight = record_weight(*record);
                    if (batches[filling].overflows(weight)) send();
                    batches[filling].add(src, *record, index, weight);
                    if (batches[filling].full()) send();
                }
            }
            src.next();
            meter.row();
        }
    } catch (const tk_exception&) {
        // The table is abandoned (a source that fails): the rows read before
        // still arrive, as they do row by row.
        send();
        settle();
        throw;
    }
    send();
    settle();
    meter.done();
    if (hidden > 0)
        tk_report(tk_loss::notice, "... and " + tk_group_digits(hidden) + " more " + (hidden == 1 ? "row" : "rows") +
                                       " of " + name + " failed with the same error");
    if (!merge) date_post_process(m_dest, dst.schema(), dates, sql_engine::instance().version());
}

// The table steps of a list entry with the failure guard of the table
// loop: a failure that ends the table is reported under its name and the
// next entry follows; what the handler raises (an abort) leaves.
void convert_entry(tab_run_state& state, std::size_t entry, const std::string& name,
                   const std::string* taken = nullptr, bool unchecked = false)
{
    try {
        state.convert_table(entry, name, taken, unchecked);
    } catch (const tk_exception& e) {
        // A failure that follows a stop request is the stop's own echo (a
        // cancelled fetch or statement): the run ends as stopped, whatever
        // the handler would make of the failure. A refusal to resume
        // (level 1) ends the run too.
        state.check_stop();
        error_handler& handler = error_handler::instance();
        handler.set_context(name);
        handler.handle(e, 0);
    }
}

// The destination names of the list's entries, taken in list order (none
// for a table the source lacks): the names one job taking the tables in
// list order gives them.
std::vector<std::optional<std::string>> take_dest_names(const std::vector<std::string>& tables,
                                                        udb_database& source, udb_validator& validator)
{
    std::vector<std::optional<std::string>> names;
    for (const std::string& name : tables)
        names.push_back(source.is_table_exist(name) ? std::optional(tab_take_dest_name(validator, name))
                                                    : std::nullopt);
    return names;
}

// A merge into a server database: the existing tables' foreign keys are
// checked as the rows arrive, so the tables go parents first; the tables of
// a foreign-key cycle go with the checks off and their keys are checked
// after the last table.
struct merge_plan {
    std::vector<std::optional<std::string>> names;  // destination names, by entry
    std::vector<udb_relationships> keys;            // the existing tables' keys, by entry
    tab_copy_order copy;
    std::vector<bool> unchecked;                    // by entry: rows go with the checks off
};

bool same_table(const sql_database& dest, const std::string& a, const std::string& b)
{
    return dest.case_sensitive_names() ? a == b : tk_iequal(a, b);
}

merge_plan plan_merge(const std::vector<std::string>& tables, udb_database& source, sql_database& dest,
                      udb_validator& validator)
{
    tk_trace(2, "plan_merge(%d tables)", static_cast<int>(tables.size()));
    merge_plan m;
    m.names = take_dest_names(tables, source, validator);
    m.keys.resize(tables.size());
    std::vector<std::pair<std::size_t, std::size_t>> links;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!m.names[i] || !dest.is_table_exist(*m.names[i])) continue;  // a new table has no keys yet
        sql_read_foreign_keys(dest, dest.listed_name(*m.names[i]).value_or(*m.names[i]), m.keys[i]);
        for (const udb_relationship& key : m.keys[i])
            for (std::size_t j = 0; j < tables.size(); ++j)
                if (m.names[j] && same_table(dest, *m.names[j], key.referenced_table)) links.emplace_back(i, j);
    }
    m.copy = tab_order_by_keys(tables.size(), links);
    m.unchecked.assign(tables.size(), false);
    for (const std::vector<std::size_t>& cycle : m.copy.cycles) {
        std::string members;
        for (std::size_t e : cycle) {
            m.unchecked[e] = true;
            members += (members.empty() ? "'" : ", '") + tables[e] + "'";
        }
        // A table that refers to itself is the common case and says nothing
        // unless its rows break the key.
        if (cycle.size() > 1)
            tk_report(tk_loss::notice, "Tables " + members +
                                           " refer to each other by foreign keys: their rows go with the "
                                           "foreign-key checks off, and the keys are checked after the last table");
    }
    return m;
}

// The keys of the tables whose rows went with the checks off, checked:
// rows that refer to no row of the key's table are reported.
void check_unchecked_keys(const std::vector<std::string>& tables, const merge_plan& m, sql_database& dest)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (!m.unchecked[i] || !m.names[i]) continue;
        const std::string child = dest.listed_name(*m.names[i]).value_or(*m.names[i]);
        for (const udb_relationship& key : m.keys[i]) {
            const std::optional<std::int64_t> rows =
                sql_count_unmatched(dest, child, key.fields, key.referenced_table, key.referenced_fields);
            if (!rows || *rows == 0) continue;
            const auto joined = [](const std::vector<std::string>& names) {
                std::string out;
                for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
                return out;
            };
            tk_report(tk_loss::foreign_key,
                      "Table '" + child + "': " + std::to_string(*rows) + (*rows == 1 ? " row refers" : " rows refer") +
                          " to no row of table '" + key.referenced_table + "' by its foreign key (" +
                          joined(key.fields) + "): its rows went with the foreign-key checks off (a cycle of "
                          "foreign keys)");
        }
    }
}

// What the jobs of a parallel run share: the list, the destination names
// taken ahead, and where each entry's findings go for the steps after the
// tables.
struct job_plan {
    job_plan(const std::vector<std::string>& list, sql_database& destination)
        : tables(list), settled(list.size(), false), keys(list.size()), dest(destination)
    {
    }

    const std::vector<std::string>& tables;
    std::vector<std::optional<std::string>> names;  // none: the source lacks the table
    std::vector<bool> settled;                      // entries done before the jobs start
    std::vector<udb_relationships> keys;            // the source's foreign keys, by entry
    sql_database& dest;                             // the run's destination, on its own connection
    std::vector<bool> unchecked;                    // by entry: rows go with the foreign-key checks off
    const tab_resume_book* book = nullptr;          // the resumption state of the run
    std::mutex dest_mutex;
    std::atomic<bool> halt{false};
};

// One job: its own source database and its own connection to the
// destination database.
class table_job : public tab_job_worker {
public:
    table_job(tabulon_convertor& conv, job_plan& plan, udb_validator& validator)
        : m_plan(plan), m_source(open_source(conv)),
          m_dest(sql_engine::instance().open_worker_db(plan.dest.name(), plan.dest.open_mode())),
          m_state(conv, *m_source, *m_dest, validator, &plan.halt)
    {
        m_state.set_book(plan.book);
    }

    void convert(std::size_t entry) override
    {
        if (m_plan.settled[entry]) return;
        const std::string& name = m_plan.tables[entry];
        const std::optional<std::string>& dest = m_plan.names[entry];
        // The source learns a table's foreign keys as it opens it.
        const std::size_t known_keys = m_source->relationships().size();
        convert_entry(m_state, entry, name, dest ? &*dest : nullptr,
                      entry < m_plan.unchecked.size() && m_plan.unchecked[entry]);
        udb_relationships& keys = m_plan.keys[entry];
        const udb_relationships& learnt = m_source->relationships();
        for (std::size_t i = known_keys; i < learnt.size(); ++i) keys.add(learnt[i]);
        if (!dest) return;
        std::lock_guard lock(m_plan.dest_mutex);
        m_plan.dest.take_table_state(*m_dest, *dest);
    }

private:
    static std::unique_ptr<udb_database> open_source(tabulon_convertor& conv)
    {
        std::unique_ptr<udb_database> source = conv.open_source_base();
        TK_ASSERT(source != nullptr);
        return source;
    }

    job_plan& m_plan;
    std::unique_ptr<udb_database> m_source;
    std::unique_ptr<sql_database> m_dest;
    tab_run_state m_state;
};

// The table loop of a parallel run: the destination names are taken in
// list order first, so every table gets the name one job would give it;
// then the jobs take the entries in list order (a merge's in its order,
// each table once its parents are done). Afterwards the run's databases
// know every table and foreign key as if they had converted them
// themselves.
void convert_in_jobs(tabulon_convertor& conv, std::size_t jobs, udb_database& source, sql_database& dest,
                     udb_validator& validator, const merge_plan* merge, const tab_resume_book* book)
{
    const std::vector<std::string>& tables = conv.tables;
    tk_trace(2, "Converting %d tables with %d jobs", static_cast<int>(tables.size()), static_cast<int>(jobs));
    job_plan plan(tables, dest);
    plan.book = book;
    std::vector<std::size_t> order;
    std::vector<std::vector<std::size_t>> parents;
    if (merge) {
        plan.names = merge->names;
        plan.unchecked = merge->unchecked;
        order = merge->copy.order;
        parents = merge->copy.parents;
    } else {
        plan.names = take_dest_names(tables, source, validator);
        for (std::size_t i = 0; i < tables.size(); ++i) order.push_back(i);
    }
    if (conv.mode() == tab_mode_overwrite_tables) {
        // A table dropped while other jobs write the tables its foreign keys
        // link it with would wait on their locks: the tables to replace go
        // first, one after the other, on the run's connection. A table that
        // cannot be dropped is reported and not converted, as alone.
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (!plan.names[i] || !dest.is_table_exist(*plan.names[i])) continue;
            // A resumed run's tables are its own: each job decides on them.
            if (book && book->resumed()) continue;
            try {
                dest.delete_tab(*plan.names[i]);
            } catch (const tk_exception& e) {
                plan.settled[i] = true;
                error_handler& handler = error_handler::instance();
                handler.set_context(tables[i]);
                handler.handle(e, 0);
            }
        }
    }
    {
        std::vector<std::unique_ptr<tab_job_worker>> workers;
        for (std::size_t i = 0; i < jobs; ++i) workers.push_back(std::make_unique<table_job>(conv, plan, validator));
        tab_run_jobs(workers, order, parents, plan.halt);
    }
    for (const udb_relationships& keys : plan.keys)
        for (const udb_relationship& key : keys) source.relationships().add(key);
}

}  // namespace

namespace {

// The foreign keys of the tables a resumed run counts as its own (the
// stopped run created them), made again after the tables like the others.
void drop_foreign_keys_made_before(sql_database& dest)
{
    const std::unique_ptr<udb_recordset> keys =
        dest.query("SELECT TABLE_NAME, CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS "
                   "WHERE CONSTRAINT_SCHEMA = DATABASE() AND CONSTRAINT_TYPE = 'FOREIGN KEY'");
    if (!keys) return;
    std::vector<std::pair<std::string, std::string>> found;
    for (keys->reset(); !keys->is_eof(); keys->next()) {
        const udb_record& r = *keys->get_item();
        if (dest.created_here(r[0].to_string())) found.emplace_back(r[0].to_string(), r[1].to_string());
    }
    const sql_engine& engine = sql_engine::instance();
    for (const auto& [table, key] : found) {
        tk_trace(2, "Foreign key %s of %s made before the stop: dropped", key.c_str(), table.c_str());
        dest.query("ALTER TABLE " + engine.quote_identifier(table) + " DROP FOREIGN KEY " + engine.quote_identifier(key));
    }
}

// The options a resumed run must share with the run it continues (the
// connections, jobs and waits may differ).
std::string resume_options(const tabulon_convertor& conv)
{
    std::string list;
    for (const std::string& t : conv.tables) list += (list.empty() ? "" : ",") + t;
    return "--src=" + conv.src + "\n--dest=" + conv.dest + "\n--mode=" + std::to_string(conv.mode()) +
           "\n--tab_def=" + (conv.tab_def ? "1" : "0") + "\n--skip_idx=" + (conv.skip_idx ? "1" : "0") +
           "\nthe list of tables (--tab_file)=" + list + "\n";
}

// A resumed run refuses a source table whose columns or keys changed since
// the stopped run began copying it: what is kept would no longer be its
// copy. Read on a source connection of its own (the run's learns the
// foreign keys as it opens each table).
void check_resumable(tabulon_convertor& conv, const tab_resume_book& book)
{
    std::unique_ptr<udb_database> source = conv.open_source_base();
    TK_ASSERT(source != nullptr);
    for (const auto& [entry, e] : book.entries()) {
        if (e.state == tab_resume_entry::state_t::kept) continue;
        if (entry >= conv.tables.size() || conv.tables[entry] != e.source_table || !source->is_table_exist(e.source_table))
            throw tk_exception("Cannot resume: the source table " + e.source_table +
                                   " is no longer in the run's list or in the source database.",
                               1);
        const std::unique_ptr<udb_recordset> table = source->get_table(e.source_table, udb_mode_read_only);
        if (tab_resume_definition(*table) != e.definition)
            throw tk_exception("Cannot resume: the columns or keys of the source table " + e.source_table +
                                   " changed since the run stopped. Start a new run.",
                               1);
    }
}

}  // namespace

void tabulon_convertor::run()
{
    // A thread body lets nothing escape. The run reports its own failures;
    // what leaves it (its start failing, such as the progress timer that
    // cannot be started) is reported here as a failure outside the tables.
    try {
        (*this)();
    } catch (const tk_exception& e) {
        try {
            error_handler::instance().handle(e, 1);
        } catch (const std::exception& inner) {
            tk_trace(3, "ERROR:\n%s", inner.what());
        }
    } catch (const std::exception& e) {
        tk_trace(3, "ERROR:\n%s", e.what());
    }
    finished = true;
}

void tabulon_convertor::interrupt()
{
    tk_trace(2, "tabulon_convertor::interrupt");
    odb_cancel_all();
    if (direct && sql_engine::exists()) sql_engine::instance().interrupt();
}

std::unique_ptr<udb_database> tabulon_convertor::open_source_base()
{
    if (m_source_opener) return m_source_opener(src);
    return open_mss_source(src);
}

int tabulon_convertor::operator()()
{
    tk_trace(2, "tabulon_convertor::operator()");
    const bool agent = scope() == tab_settings_scope::dump_options;
    m_run_status = tab_run_status::not_opened;
    m_outcome = tab_outcome::not_run;
    init_conversion scope_guard(finished, 0);
    error_handler::instance().clear_context();
    error_handler::instance().reset_losses();
    m_tables_done = 0;
    m_rows_done = 0;
    m_keys_done = 0;
    try {
        std::unique_ptr<udb_database> source = open_source_base();
        TK_ASSERT(source != nullptr);
        std::unique_ptr<udb_database> dest = m_dest_opener ? m_dest_opener() : get_dest_base();
        TK_ASSERT(dest != nullptr);
        m_run_status = tab_run_status::failed;
        tk_trace(2, "After initializing DBs");
        sql_engine& engine = sql_engine::instance();
        engine.set_fk_capable(skip_idx ? 0 : 1);
        if (agent && tables.empty()) tables = source->tables();

        num_tables = static_cast<std::int32_t>(tables.size());
        tk_trace(3, "Converting database %s (%d tables)", src.c_str(), num_tables.load());
        if (agent && !quiet)
            console_line(stdout, "Converting database " + src + " (" +
                                     std::to_string(tables.size()) + " tables)");
        // The destination's own tables are no names in use: a table gets
        // the same destination name in every run, so that modes 1 to 3 find
        // the table an earlier run made for it (never a numbered new one).
        std::unique_ptr<udb_validator> validator = engine.create_tn_validator(tables, {});
        tab_run_state state(*this, *source, *dest, *validator);
        // A direct run keeps its state in the destination, so that it can
        // be resumed after a stop; a resumed run reads it.
        std::optional<tab_resume_book> book;
        if (direct && dynamic_cast<sql_database*>(dest.get())) {
            try {
                book.emplace(*dest, resume_options(*this), resume);
            } catch (const sql_exception& e) {
                // A user who may not create the state table (or write it)
                // converts as before; such a run cannot be resumed.
                if (resume || e.level() > 0) throw;
                tk_trace(2, "No resumption state: %s", e.what());
            }
            if (resume) check_resumable(*this, *book);
            if (book) state.set_book(&*book);
        } else if (resume) {
            throw tk_exception("--resume continues a direct run into a MySQL server; a dump file cannot be resumed.", 1);
        }
        m_object_outcomes.clear();
        obj_run objects_step(objects, *source);
        const objects_run_guard objects_guard(m_objects_run, objects_step);

        error_handler& handler = error_handler::instance();
        // A dump file has one writer: its tables go one after the other.
        auto* server_dest = direct ? dynamic_cast<sql_database*>(dest.get()) : nullptr;
        const std::size_t job_count =
            std::min<std::size_t>(jobs > 1 ? static_cast<std::size_t>(jobs) : 1, tables.size());
        // A merge meets the foreign keys of the existing tables as its rows
        // arrive: parents go first.
        std::optional<merge_plan> merge;
        if (server_dest && mode() == tab_mode_merge && !tab_def)
            merge = plan_merge(tables, *source, *server_dest, *validator);
        if (server_dest && job_count > 1) {
            convert_in_jobs(*this, job_count, *source, *server_dest, *validator, merge ? &*merge : nullptr,
                            book ? &*book : nullptr);
        } else if (merge) {
            for (std::size_t k = 0; k < merge->copy.order.size(); ++k) {
                const std::size_t i = merge->copy.order[k];
                table_index = static_cast<std::int32_t>(k);
                const std::optional<std::string>& name = merge->names[i];
                convert_entry(state, i, tables[i], name ? &*name : nullptr, merge->unchecked[i]);
            }
        } else {
            for (std::size_t i = 0; i < tables.size(); ++i) {
                table_index = static_cast<std::int32_t>(i);
                convert_entry(state, i, tables[i]);
            }
        }
        // A stop during the last table ends the run before the steps after
        // the tables: no foreign keys, and the unfinished destination is
        // never finished (an unfinished dump is removed with its object).
        state.check_stop();
        if (merge) check_unchecked_keys(tables, *merge, *server_dest);
        handler.clear_context();
        table_index = 0;
        num_tables = 0;
        // After the rows, as the keys: the rows the source holds are not
        // checked again against the clock.
        dest->create_triggers();
        if (!skip_idx) {
            // The stopped run may have made some keys of its tables already.
            if (book && book->resumed() && server_dest) drop_foreign_keys_made_before(*server_dest);
            dest->create_relationships(source->relationships());
        }
        m_keys_done = dest->keys_created();
        state.check_stop();
        // The objects other than tables read the tables as created.
        in_objects_step = true;
        try {
            objects_step.finish(*dest, engine.target(), src);
        } catch (...) {
            in_objects_step = false;
            m_object_outcomes = objects_step.outcomes();
            throw;
        }
        in_objects_step = false;
        m_object_outcomes = objects_step.outcomes();
        state.check_stop();
        validator.reset();
        finish_dest_base(*dest);
        if (book) book->remove(*dest);
        dest.reset();
        source.reset();
        m_run_status = tab_run_status::completed;
    } catch (const tk_final_exception&) {
        m_run_status = tab_run_status::aborted;
    } catch (const tk_exception& e) {
        if (stop_requested())
            m_run_status = tab_run_status::aborted;  // the stop's echo, not a failure of its own
        else
            error_handler::instance().handle(e, 1);
    } catch (const std::exception& e) {
        tk_trace(3, "ERROR:\n%s", e.what());
        if (agent)
            console_line(stderr, e.what());
        else
            error_handler::instance().handle(tk_exception(e.what(), 1), 1);
    }
    table_index = 0;
    num_tables = 0;
    m_outcome = tab_outcome_of(m_run_status, error_handler::instance().total_losses());
    tk_trace(2, "Run outcome: %d (%s)", static_cast<int>(m_outcome),
             error_handler::instance().losses_text().c_str());
    return tab_exit_status(m_outcome);
}

int tab_exit_status(tab_outcome outcome) noexcept
{
    switch (outcome) {
    case tab_outcome::completed_clean: return tab_exit_clean;
    case tab_outcome::completed_with_losses: return tab_exit_with_losses;
    case tab_outcome::not_run:
    case tab_outcome::aborted: break;
    }
    return tab_exit_not_completed;
}

tab_outcome tab_outcome_of(tab_run_status status, int losses) noexcept
{
    switch (status) {
    case tab_run_status::completed:
        return losses > 0 ? tab_outcome::completed_with_losses : tab_outcome::completed_clean;
    case tab_run_status::not_run:
    case tab_run_status::not_opened: return tab_outcome::not_run;
    case tab_run_status::failed:
    case tab_run_status::aborted: break;
    }
    return tab_outcome::aborted;
}
