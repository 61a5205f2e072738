// progress_page (dialog 107): "Step 5 of 5". Shown, it starts the
// conversion run on its worker thread; the shell's timer (started by the
// run) calls on_timer, which shows the converter's progress fields in the
// bar (1321) and the text (1323) and moves the wizard on to the finish page
// once the run has ended, however it ended. Below the bar (1324) the
// figures of the table being copied: rows done of all, the rate and the time
// left, as TABRUN's status line shows them. No wizard buttons but Cancel
// and Help; Cancel answered with Yes stops the run before the wizard closes.
#pragma once

#include <cstdint>

#include "GUI2/g_wiz_pg.h"
#include "TK/tk_threa.h"

class QLabel;
class QProgressBar;

// The bar's position for a run of `tables` tables in table `index` after
// `record` of `records` rows, as unsigned 32-bit arithmetic:
// index * 100 / tables + (record * 100 / records) / tables; 0 without tables.
int progress_position(std::int32_t tables, std::int32_t index, std::int32_t records,
                      std::int32_t record) noexcept;

// The page's worker thread: its body is the converter (not owned).
class conversion_thread : public tk_thread {
public:
    conversion_thread() : tk_thread(false) {}
    ~conversion_thread() override { stop(); }

protected:
    tk_thread_body* create_body() override;  // the converter; none: tk_mail_assertion
};

class progress_page : public wizard_page {
    Q_OBJECT
public:
    progress_page();
    ~progress_page() override;

    bool page_init() override;  // no wizard buttons, bar 0, the run started
    void on_timer() override;   // the tick
    bool on_cancel() override;  // the question; Yes stops the run first
    void on_help() override;    // the default topic

    // Stops a run still going (the converter is asked to stop and its
    // blocked calls are interrupted) and waits for its thread; events are
    // processed meanwhile, so a dialog the run asks for is not waited on.
    void stop_run();
    bool run_active() { return m_thread.is_running(); }

protected:
    unsigned wizard_buttons() const override { return 0; }

private:
    QProgressBar* m_bar;
    QLabel* m_text;
    QLabel* m_figures;
    conversion_thread m_thread;
    bool m_started = false;
    bool m_asking = false;  // the Cancel question is open
};
