// Runs a piece of test code in a forked child process with its standard
// output and error captured, so that code which ends the process (exit
// statuses of the agent and the error handler) can be tested for real.
#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

namespace tabulon_test {

struct child_result {
    int status = -1;   // exit status; 128 + signal number when killed
    std::string out;   // what the child wrote to standard output
    std::string err;   // what the child wrote to standard error
};

// Forks; the child runs `body` and ends with status 0 when it returns (or
// 254 when it throws). The parent waits and returns the outcome.
child_result run_in_child(const std::function<void()>& body);

// The same child left running while the test acts on the world around it
// (stops a server, starts a second run). The destructor kills a child that
// is still running.
class background_child {
public:
    explicit background_child(const std::function<void()>& body);
    ~background_child();
    background_child(const background_child&) = delete;
    background_child& operator=(const background_child&) = delete;

    pid_t pid() const { return m_pid; }
    // What the child wrote to standard output so far.
    std::string out_so_far() const;
    // Waits until standard output holds `text` or the child ended; false
    // after timeout_s seconds.
    bool wait_for_output(const std::string& text, int timeout_s);
    // Waits for the end (SIGKILL after timeout_s seconds) and returns the
    // outcome; later calls return the same.
    child_result wait(int timeout_s = 60);

private:
    pid_t m_pid = -1;
    std::string m_out_path, m_err_path;
    bool m_done = false;
    child_result m_result;
};

}  // namespace tabulon_test
