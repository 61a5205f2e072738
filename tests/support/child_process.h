// Runs a piece of test code in a forked child process with its standard
// output and error captured, so that code which ends the process (exit
// statuses of the agent and the error handler) can be tested for real.
#pragma once

#include <functional>
#include <string>

namespace tabulon_test {

struct child_result {
    int status = -1;   // exit status; 128 + signal number when killed
    std::string out;   // what the child wrote to standard output
    std::string err;   // what the child wrote to standard error
};

// Forks; the child runs `body` and ends with status 0 when it returns (or
// 254 when it throws). The parent waits and returns the outcome.
child_result run_in_child(const std::function<void()>& body);

}  // namespace tabulon_test
