// wizard_error_handler: the wizard's presentation of failures. Level 2 is
// reported as an internal error and ends the process (status 255); level 1
// is shown in the shell's error box; level 0 asks whether the run goes on.
// Messages are collected in the shell's error list (at most 20) once the
// wizard window is set up. Callable from the conversion's worker thread:
// every box is shown on the user-interface thread while the caller waits.
#pragma once

#include <string>

#include "common/err_hand.h"

class wizard_error_handler : public error_handler {
public:
    template <class Entry>
    wizard_error_handler(std::size_t count, const Entry* table) : error_handler(count, table)
    {
    }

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
    // Asks whether the run goes on after a recoverable error. This form
    // shows the message in the error box and goes on.
    virtual continue_choice ask_continue(const std::string& message);
    // Reports an internal error before the process ends. This form shows
    // the description in the error box.
    virtual void report_internal(const std::string& description);

private:
    bool m_quiet = false;
};
