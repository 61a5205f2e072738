// The progress page.
#include "GUI2/g_progress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cstdio>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"
#include "TK/tk_status.h"
#include "common/tab_conv.h"

namespace {
enum : int { ctl_text = 1323, ctl_bar = 1321, ctl_figures = 1324 };
}

int progress_position(std::int32_t tables, std::int32_t index, std::int32_t records,
                      std::int32_t record) noexcept
{
    const auto n = static_cast<std::uint32_t>(tables);
    if (n == 0) return 0;
    const auto i = static_cast<std::uint32_t>(index);
    const auto big_r = static_cast<std::uint32_t>(records);
    const auto r = static_cast<std::uint32_t>(record);
    std::uint32_t position = i * 100u / n;
    if (big_r != 0) position += (r * 100u / big_r) / n;
    return static_cast<int>(position);
}

tk_thread_body* conversion_thread::create_body() { return &tabulon_convertor::instance(); }

progress_page::progress_page() : wizard_page(107, "Step 5 of 5", "Database conversion is in progress")
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Database converting is in progress. Please wait until the wizard completes\n"
                                 "converting your MS SQL database into MySQL data source.",
                                 this));
    layout->addSpacing(12);
    m_text = number(ctl_text, new QLabel(this));
    m_text->setTextFormat(Qt::PlainText);
    layout->addWidget(m_text);
    m_bar = number(ctl_bar, new QProgressBar(this));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
    m_figures = number(ctl_figures, new QLabel(this));
    m_figures->setTextFormat(Qt::PlainText);
    layout->addWidget(m_figures);
    layout->addStretch(1);
}

progress_page::~progress_page() { stop_run(); }

bool progress_page::page_init()
{
    tk_trace(2, "progress_page::page_init");
    wizard_shell::instance().set_wizard_buttons(0);
    m_bar->setValue(0);
    // One run per wizard: the page cannot be shown again while the wizard
    // runs (no Back, and the run's end moves on to the finish page).
    TK_ASSERT(!m_started);
    m_started = true;
    // The run's report: each table's figures as its rows end (on the run's
    // thread), the timer's ticks fill in the rest.
    tabulon_convertor& conv = tabulon_convertor::instance();
    // An earlier run of the converter (Show plan) left it finished: the
    // timer must not take that for this run's end.
    conv.finished = false;
    wizard_shell::instance().record().start(conv.tables);
    conv.progress_listener = [&conv](bool table_done) {
        if (table_done)
            wizard_shell::instance().record().table_progress(conv.current_table(), conv.rec_index.load(),
                                                             conv.table_rec_count.load());
    };
    m_thread.start();
    return true;
}

void progress_page::on_timer()
{
    const tabulon_convertor& conv = tabulon_convertor::instance();
    m_bar->setValue(progress_position(conv.num_tables.load(), conv.table_index.load(),
                                      conv.table_rec_count.load(), conv.rec_index.load()));
    if (conv.finished.load()) {
        if (m_asking) return;  // the user is being asked whether to leave
        wizard_shell& shell = wizard_shell::instance();
        shell.record().end();
        tabulon_convertor::instance().progress_listener = nullptr;
        shell.stop_timer();
        shell.next();
        return;
    }
    const std::string table = conv.current_table();
    if (conv.num_tables.load() > 0)
        wizard_shell::instance().record().table_progress(table, conv.rec_index.load(), conv.table_rec_count.load());
    char buffer[256] = "";
    if (!table.empty()) std::snprintf(buffer, sizeof buffer, "Processing table '%s'", table.c_str());
    m_text->setText(QString::fromUtf8(buffer));
    // The figures TABRUN's status line shows for the table being copied.
    const std::string figures =
        table.empty() ? std::string()
                      : tk_progress_figures(conv.rec_index.load(), conv.table_rec_count.load(),
                                            conv.rows_per_second.load(), conv.seconds_left.load());
    m_figures->setText(QString::fromUtf8(figures.c_str()));
}

bool progress_page::on_cancel()
{
    m_asking = true;
    const bool leave = wizard_page::on_cancel();
    m_asking = false;
    if (leave) stop_run();
    return leave;
}

void progress_page::on_help() { wizard_shell::display_help(); }

void progress_page::stop_run()
{
    if (m_thread.is_running()) {
        tk_trace(2, "progress_page::stop_run");
        tabulon_convertor::instance().request_stop();
        while (m_thread.is_running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    m_thread.stop();
}
