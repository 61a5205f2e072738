// Forked child runner with captured standard streams.
#include "support/child_process.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

namespace tabulon_test {

static std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

child_result run_in_child(const std::function<void()>& body)
{
    char out_path[] = "/tmp/tabulon-child-out-XXXXXX";
    char err_path[] = "/tmp/tabulon-child-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int status = 0;
        try {
            body();
        } catch (...) {
            status = 254;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(out_fd);
    close(err_fd);
    child_result result;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}

namespace {
int decode_status(int wstatus)
{
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}
}  // namespace

background_child::background_child(const std::function<void()>& body)
{
    char out_path[] = "/tmp/tabulon-bg-out-XXXXXX";
    char err_path[] = "/tmp/tabulon-bg-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
    m_out_path = out_path;
    m_err_path = err_path;
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int status = 0;
        try {
            body();
        } catch (...) {
            status = 254;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    close(out_fd);
    close(err_fd);
}

background_child::~background_child()
{
    if (!m_done && m_pid > 0) {
        kill(m_pid, SIGKILL);
        int wstatus = 0;
        waitpid(m_pid, &wstatus, 0);
    }
    unlink(m_out_path.c_str());
    unlink(m_err_path.c_str());
}

std::string background_child::out_so_far() const { return slurp(m_out_path); }

bool background_child::wait_for_output(const std::string& text, int timeout_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (out_so_far().find(text) != std::string::npos) return true;
        siginfo_t info{};
        if (!m_done && waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == m_pid)
            return out_so_far().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

child_result background_child::wait(int timeout_s)
{
    if (m_done) return m_result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int wstatus = 0;
    while (waitpid(m_pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_done = true;
    m_result.status = decode_status(wstatus);
    m_result.out = slurp(m_out_path);
    m_result.err = slurp(m_err_path);
    return m_result;
}

}  // namespace tabulon_test
