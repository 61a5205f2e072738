// wizard_error_handler: the wizard's presentation of failures. Level 2 is
// reported in the internal-error dialog and ends the process (status 255);
// level 1 is shown in the shell's error box; level 0 asks in the continue
// dialog whether the run goes on (unless the user asked not to be asked
// again). Messages, and the losses the run reports, are collected in the
// shell's error list (at most 20) once the wizard window is set up. While
// the run is being stopped (Cancel) further failures are not shown.
// Callable from the conversion's worker thread: every dialog is shown on
// the user-interface thread while the caller waits.
#pragma once

#include <string>

#include "GUI2/g_bugrep.h"
#include "common/err_hand.h"

class wizard_error_handler : public error_handler {
public:
    // Also hands the toolkit's bug report and clipboard copy to the
    // desktop, until destroyed.
    template <class Entry>
    wizard_error_handler(std::size_t count, const Entry* table) : error_handler(count, table)
    {
        wiz_install_desktop_handlers();
    }
    ~wizard_error_handler() override { wiz_remove_desktop_handlers(); }

    // Returns when the run may go on; raises tk_final_exception when the
    // user aborts (level argument 0) or a stopping error ends the run.
    void handle(const tk_exception& e, int level_arg) override;

    // Set when the user asked not to see further recoverable errors.
    bool quiet() const noexcept { return m_quiet; }

protected:
    // What the user chose after a recoverable error.
    struct continue_choice {
        bool abort = false;  // end the run
        bool quiet = false;  // do not show such errors again
    };
    // Asks whether the run goes on after a recoverable error
    // (dlg_error_continue).
    virtual continue_choice ask_continue(const std::string& message);
    // Reports an internal error before the process ends (dlg_error_ex).
    virtual void report_internal(const std::string& description);
    // A loss the run reports goes to the error list; notices do not.
    void show_report(tk_loss kind, const std::string& text) override;

private:
    bool m_quiet = false;
};
