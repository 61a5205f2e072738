// The wizard program's objects and its entry point.
#include "GUI2/tabulon_shel.h"

#include <QApplication>

#include <csignal>
#include <exception>
#include <string>

#include "GUI2/g_dump.h"
#include "GUI2/g_err_hand.h"
#include "GUI2/g_finish.h"
#include "GUI2/g_mssql.h"
#include "GUI2/g_mysql.h"
#include "GUI2/g_progress.h"
#include "GUI2/g_qtver.h"
#include "GUI2/g_res.h"
#include "GUI2/g_selfile.h"
#include "GUI2/g_tables.h"
#include "GUI2/g_welcome.h"
#include "GUI2/g_wiz_sh.h"
#include "MSS/odb_exce.h"
#include "SQL/sql_exce.h"
#include "TK/tk_singl.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

namespace {
std::string wizard_title()
{
    return "Tabulon " + std::to_string(tabwiz_version_major) + "." +
           std::to_string(tabwiz_version_minor);
}

// Removes the page from the sheet, then destroys it.
template <class Page>
void take_down(wizard_shell& shell, std::unique_ptr<Page>& page)
{
    if (!page) return;
    shell.removePage(page->dialog());
    page.reset();
}
}  // namespace

wizard_program::wizard_program()
{
    m_converter = std::make_unique<tabulon_convertor>(tab_settings_scope::all);
    m_shell = std::make_unique<wizard_shell>(wizard_title(), res_icon_wizard, res_bitmap_watermark,
                                             res_bitmap_header);
    m_welcome = std::make_unique<welcome_page>();
    m_mssql = std::make_unique<mssql_settings_page>();
    m_dump = std::make_unique<sql_dump_page>();
    m_mysql = std::make_unique<sql_settings_page2>();
    m_files = std::make_unique<sel_file_page>();
    m_tables = std::make_unique<sel_tables_page>();
    m_progress = std::make_unique<progress_page>();
    m_finish = std::make_unique<gui_finish_page>();
    for (wizard_page* page : std::initializer_list<wizard_page*>{
             m_welcome.get(), m_mssql.get(), m_dump.get(), m_mysql.get(), m_files.get(),
             m_tables.get(), m_progress.get(), m_finish.get()})
        m_shell->add_page(*page);
    // The run starts the progress timer when it begins, from its thread.
    // The error list is the run's own: what pages reported before it is
    // not the conversion's.
    init_conversion::set_start_hook([] {
        wizard_shell& shell = wizard_shell::instance();
        if (shell.planning()) return;
        shell.clear_errors();
        shell.start_timer(200);
    });
}

wizard_program::~wizard_program()
{
    m_shell->begin_teardown();
    m_shell->hide();
    take_down(*m_shell, m_finish);
    if (m_progress) m_progress->stop_run();  // the run's thread, before its page
    take_down(*m_shell, m_progress);
    take_down(*m_shell, m_tables);
    take_down(*m_shell, m_files);
    take_down(*m_shell, m_mysql);
    take_down(*m_shell, m_dump);
    take_down(*m_shell, m_mssql);
    take_down(*m_shell, m_welcome);
    init_conversion::set_start_hook({});
    m_shell.reset();
    m_converter.reset();  // stores the settings
}

int wizard_program::run()
{
    const int result = m_shell->exec();
    if (std::exception_ptr escaped = m_shell->take_escaped()) std::rethrow_exception(escaped);
    return result;
}

int tabwiz_main(int argc, char** argv)
{
    tk_install_trace_from_env();
    // A server that drops the connection must fail the statement, not end
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    const auto& odb_messages = odb_message_table();
    wizard_error_handler handler(odb_messages.size(), odb_messages.data());
    handler.load_err_map(sql_message_table.size(), sql_message_table.data());
    if (!qt_runtime_ok(qVersion(), QT_VERSION)) {
        wizard_shell::error(qt_runtime_message(QT_VERSION));
        return err_fatal_exit_status;  // before any setting is loaded or stored
    }
    int result = 0;
    try {
        wizard_program program;
        result = program.run();
    } catch (const tk_exception& e) {
        handler.handle(e, 1);
    } catch (const std::exception& e) {
        wizard_shell::error(e.what());
    }
    return result;
}
