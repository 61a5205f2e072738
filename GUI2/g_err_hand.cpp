// The wizard's error handler.
#include "GUI2/g_err_hand.h"

#include "GUI2/g_err_dlg.h"
#include "GUI2/g_wiz_sh.h"
#include "common/tab_conv.h"

namespace {
// A run being stopped (Cancel): its remaining failures are the stop's own
// echo (cancelled statements) and are neither shown nor listed.
bool run_stopping()
{
    return tabulon_convertor::exists() && tabulon_convertor::instance().stop_requested();
}

// A loss of the run: the finish page's list (its first 20) and the run's
// report (every one, under the table the run was at).
void list_loss(const std::string& text)
{
    if (!wizard_shell::is_initialized()) return;
    std::string table;
    if (tabulon_convertor::exists()) {
        const tabulon_convertor& conv = tabulon_convertor::instance();
        if (conv.num_tables.load() > 0) table = conv.current_table();
    }
    wizard_shell::instance().append_error(text, table);
}

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}
}  // namespace

void wizard_error_handler::handle(const tk_exception& e, int level_arg)
{
    tk_trace(2, "error_handler::handle");
    const int level = effective_level(e);
    if (level == 2) {
        tk_trace(3, "Internal error:\n%s", e.message().c_str());
        report_internal(e.message());
        err_exit_process();
    }
    const std::string message = compose_message(e);
    if (level != 1) count_failure();
    if (run_stopping()) return;
    list_loss(message);
    if (level != 1) {
        tk_trace(1, "Got 0-level error");
        if (m_quiet) return;
        const continue_choice choice = ask_continue(message);
        if (choice.abort && level_arg == 0) throw tk_final_exception();
        m_quiet = choice.quiet;
        return;
    }
    tk_trace(1, "Got 1-level error");
    if (!m_quiet) {
        tk_trace(1, "Step 1");
        wizard_shell::error(message);
    }
    tk_trace(1, "Step 2");
    if (level_arg == 0) throw tk_final_exception();
}

void wizard_error_handler::show_report(tk_loss kind, const std::string& text)
{
    if (kind == tk_loss::notice || run_stopping()) return;
    list_loss(one_line(text));
}

wizard_error_handler::continue_choice wizard_error_handler::ask_continue(const std::string& message)
{
    continue_choice choice;
    wiz_on_ui_thread([&] {
        if (run_stopping()) {
            choice.abort = true;
            return;
        }
        dlg_error_continue dialog(message);
        choice.abort = dialog.show_modal() == err_dlg_abort;
        choice.quiet = dialog.do_not_show_again();
    });
    return choice;
}

void wizard_error_handler::report_internal(const std::string& description)
{
    wiz_on_ui_thread([&] {
        dlg_error_ex dialog(description);
        dialog.show_modal();
    });
}
