// The wizard's error handler.
#include "GUI2/g_err_hand.h"

#include "GUI2/g_wiz_sh.h"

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
    if (wizard_shell::is_initialized()) wizard_shell::instance().append_error(message);
    if (level != 1) {
        tk_trace(1, "Got 0-level error");
        count_failure();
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

wizard_error_handler::continue_choice wizard_error_handler::ask_continue(const std::string& message)
{
    wizard_shell::error(message);
    return {};
}

void wizard_error_handler::report_internal(const std::string& description)
{
    wizard_shell::error(description);
}
