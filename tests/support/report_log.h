// Collects what a run reports through tk_report ("kind: text" lines) while
// it lives, in place of the error handler's sink, and puts the previous
// sink back when it ends.
#pragma once

#include <string>
#include <vector>

#include "TK/tk_report.h"

namespace tabulon_test {

struct report_log {
    report_log()
    {
        previous = tk_set_report_sink([this](tk_loss kind, const std::string& text) {
            lines.push_back(std::string(tk_loss_name(kind)) + ": " + text);
        });
    }
    ~report_log() { tk_set_report_sink(previous); }
    report_log(const report_log&) = delete;
    report_log& operator=(const report_log&) = delete;

    std::vector<std::string> lines;
    tk_report_sink previous;
};

}  // namespace tabulon_test
