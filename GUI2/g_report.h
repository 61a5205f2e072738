// The run's report on the finish page: what the wizard saw of the run (per
// table the rows copied and the losses, every loss in order, the run's
// time), the report as text for "Save report...", the equivalent TABRUN
// command line for "Copy command line" (passwords left out: TABRUN asks
// for them), and a dialog that shows a text (the plan, a verification).
#pragma once

#include <QDialog>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class tabulon_convertor;

class run_record {
public:
    struct table {
        std::string name;
        std::int64_t rows = -1;   // rows read; -1: the run never copied rows of it
        std::int64_t of = -1;     // rows of the source table; -1: not known
        int losses = 0;           // losses reported while the run was at the table
    };

    // A new run over the list: everything cleared, the clock started.
    void start(const std::vector<std::string>& tables);
    // The run's figures for a table (from the run's thread or the timer).
    void table_progress(const std::string& table, std::int64_t rows, std::int64_t of);
    // A loss, with the table the run was at ("" after the table loop).
    void loss(const std::string& table, const std::string& text);
    // The run has ended: the clock stops.
    void end();

    std::vector<table> tables() const;
    std::vector<std::string> losses() const;
    double seconds() const;

private:
    using clock = std::chrono::steady_clock;
    mutable std::mutex m_mutex;
    std::vector<table> m_tables;
    std::vector<std::string> m_losses;
    clock::time_point m_start{};
    clock::time_point m_end{};
    bool m_running = false;
};

// "0.4 seconds", "12 seconds", "3 min 05 s".
std::string wiz_duration_text(double seconds);
// One line a table: "Orders: 830 of 830 rows", "... 2 losses".
std::string wiz_table_line(const run_record::table& t, bool definitions_only);
// The run's report as text: what was converted into what, the time, a line
// a table, every loss, and the outcome's closing line.
std::string wiz_report_text(const run_record& record, const tabulon_convertor& conv);
// The TABRUN command that repeats the run from a shell. A table list other
// than every table goes first into a list file (a printf line before the
// command). Every value is quoted for the shell; passwords are left out
// ("--mssqlp=" and "--mysqlp=" make TABRUN ask for them).
std::string wiz_command_line(const tabulon_convertor& conv, const std::vector<std::string>& all_tables);
// A word quoted for a POSIX shell.
std::string wiz_shell_quote(const std::string& word);

// A read-only text in a dialog with Close (caption: the wizard's title and
// the suffix).
class text_dialog : public QDialog {
    Q_OBJECT
public:
    text_dialog(const char* name, const std::string& caption_suffix, const std::string& text, QWidget* owner);
};
