// tabulon_convertor: the one converter object of a program. It holds every
// setting of a conversion (its parts: tk_converter / udb_converter,
// mysql_converter_impl, mssql_converter_impl), loads them from the registry
// key "Software\Quillmarch\Tabulon" when it is created and stores them back
// when it is destroyed. The conversion run is added in its own file.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "TK/tk_regk.h"
#include "TK/tk_singl.h"
#include "common/cnv_mssql.h"
#include "common/cnv_mysql.h"
#include "common/cnv_parts.h"
#include "common/obj_run.h"
#include "common/tab_run.h"

// Which registry values a converter loads and stores.
enum class tab_settings_scope {
    all,           // the wizard: every value
    dump_options,  // the agent: the dump-file options only, and direct := true after loading
};

class tabulon_convertor : public udb_converter,
                          public mysql_converter_impl,
                          public tk_singleton<tabulon_convertor>,
                          public mssql_converter_impl {
public:
    // Builds every part with its defaults, registers the single instance
    // (a second one raises tk_mail_assertion) and loads the settings of the
    // scope. A value of the wrong registry type or size is reported
    // (tk_report, a notice naming the file and the value) and ignored: the
    // setting takes its default, and the value stays in the file unless the
    // setting is changed meanwhile. Settings with "dmp_new_ver" but no
    // "dmp_modern" at all (stored before the modern syntax existed) load
    // with the modern syntax off; an ignored "dmp_modern" is the default.
    explicit tabulon_convertor(tab_settings_scope scope = tab_settings_scope::all);
    // Stores the settings of the scope (unless store_on_exit is false; the
    // file is written once, and only when a value changed), then
    // unregisters.
    ~tabulon_convertor() override;

    // Loads (store = false) or stores (true) the values of the scope in
    // registry order. False when the key cannot be opened (nothing loaded or
    // stored; a missing key loads the defaults and is not created) or when
    // any value failed. A store writes the file once, and not at all when
    // it holds every value already. Passwords are stored as "".
    bool serialize(bool store);

    tab_settings_scope scope() const noexcept { return m_scope; }

    // The waits of the connections made from now on (both engines).
    void set_timeouts(const tab_timeouts& timeouts);
    const tab_timeouts& timeouts() const noexcept { return m_timeouts; }

    // ---- The conversion run (tab_run.cpp, dest_prep.cpp) ----
    // Copies the selected tables of the source into the destination, then
    // creates the foreign keys. Reports failures through error_handler.
    // Returns the outcome's exit status (tab_exit_status): 0 when everything
    // arrived, 1 when the run reached its end with reported failures, 255
    // when it could not open its databases or ended early.
    int operator()();
    // The thread body: the run; reports what leaves it, then finished :=
    // true.
    void run() override;
    // Opens or creates the destination database (caller owns it).
    std::unique_ptr<udb_database> get_dest_base();
    // Opens the source database as the run does (the opener, else the MS
    // SQL engine), read-only; the caller owns it.
    std::unique_ptr<udb_database> open_source_base();
    // The source database's table names, in the engine's order.
    void get_all_tables(std::vector<std::string>& out);
    // Replaces how the run opens its source database (default: the MS SQL
    // engine, read-only). An empty opener restores the default.
    void set_source_opener(tab_source_opener opener) { m_source_opener = std::move(opener); }
    // Replaces how the run opens its destination (default: get_dest_base).
    void set_dest_opener(tab_dest_opener opener) { m_dest_opener = std::move(opener); }
    // How the last run ended, and what it achieved (failures counted by the
    // error handler during the run).
    tab_run_status last_run_status() const noexcept { return m_run_status; }
    tab_outcome last_outcome() const noexcept { return m_outcome; }
    // What the last run carried over (counted as it goes, so a run that
    // stopped tells what arrived before).
    tab_run_totals last_run_totals() const noexcept
    {
        return {m_tables_done.load(), m_rows_done.load(), m_keys_done.load()};
    }
    // Counted by the table steps (jobs of a parallel run at the same time).
    void count_table_done() noexcept { ++m_tables_done; }
    void count_rows_arrived(long long rows) noexcept { m_rows_done += rows; }

    bool direct = false;  // "direct": true = into a MySQL server, false = dump file
    // A direct run that continues the stopped run whose state the
    // destination database holds (tabulon_resume): its tables are kept,
    // the one in progress goes on after its last committed batch. Not
    // stored with the settings.
    bool resume = false;
    // Tables copied at the same time, each job on connections of its own
    // (a direct run only; a dump file has one writer). 1: one after the
    // other. Not stored with the settings.
    std::int32_t jobs = 1;
    // The run writes no console lines of its own (a planning run: its
    // reports and tables are shown as a plan); a listed table the source
    // lacks is reported (tk_loss::table) instead.
    bool quiet = false;
    // The destructor stores the settings. A check that changes nothing (a
    // plan, a verification) sets it to false.
    bool store_on_exit = true;
    // The kinds of objects other than tables the run converts (--objects=;
    // by default every kind, an object left out being a notice). Not stored
    // with the settings.
    obj_scope objects = obj_scope_default();
    // What became of them in the last run (the plan shows it), in creation
    // order.
    const std::vector<obj_outcome>& object_outcomes() const noexcept { return m_object_outcomes; }
    // True while the run is at its objects step (the plan keeps their
    // reports with no table's).
    std::atomic<bool> in_objects_step{false};
    // The running run's objects (null outside a run).
    obj_run* objects_run() const noexcept { return m_objects_run; }

    static constexpr const char* registry_path = "Software\\Quillmarch\\Tabulon";

protected:
    // A stop requested from another thread: SQL Server statements in
    // progress are cancelled, and in direct mode the MySQL statement in
    // progress is killed, so a blocked run sees the stop at once.
    void interrupt() override;

private:
    tab_settings_scope m_scope;
    tab_timeouts m_timeouts;
    tk_reg_key m_key{registry_path};
    // Settings whose stored value was ignored on loading, with the default
    // they took (as text): stored again only once they differ from it.
    std::vector<std::pair<std::string, std::string>> m_ignored_settings;
    tab_source_opener m_source_opener;
    tab_dest_opener m_dest_opener;
    tab_run_status m_run_status = tab_run_status::not_run;
    tab_outcome m_outcome = tab_outcome::not_run;
    std::vector<obj_outcome> m_object_outcomes;
    // The run's objects while it runs (the table steps complete it).
    obj_run* m_objects_run = nullptr;
    std::atomic<int> m_tables_done{0};
    std::atomic<long long> m_rows_done{0};
    std::atomic<int> m_keys_done{0};
};
