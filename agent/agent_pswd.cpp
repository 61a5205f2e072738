// Passwords from the environment or typed on the terminal without echo.
#include "agent/agent_pswd.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "TK/tk_singl.h"

namespace {
// The terminal's settings while echo is off, for the signal handler.
termios g_saved_tty;
volatile std::sig_atomic_t g_echo_off = 0;

constexpr int k_ending_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};

extern "C" void restore_tty_and_reraise(int sig)
{
    if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Echo off for its lifetime; the ending signals restore the terminal first.
class echo_off_scope {
public:
    echo_off_scope()
    {
        if (::tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = restore_tty_and_reraise;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < std::size(k_ending_signals); ++i)
            ::sigaction(k_ending_signals[i], &sa, &m_old[i]);
        termios quiet = g_saved_tty;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        g_echo_off = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echo_off = 0;
        m_active = true;
    }
    ~echo_off_scope()
    {
        if (!m_active) return;
        if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
        g_echo_off = 0;
        for (std::size_t i = 0; i < std::size(k_ending_signals); ++i)
            ::sigaction(k_ending_signals[i], &m_old[i], nullptr);
    }
    echo_off_scope(const echo_off_scope&) = delete;
    echo_off_scope& operator=(const echo_off_scope&) = delete;

private:
    bool m_active = false;
    struct sigaction m_old[std::size(k_ending_signals)] {};
};

void write_stderr(const char* text)
{
    for (std::size_t done = 0, size = std::strlen(text); done < size;) {
        const ssize_t n = ::write(STDERR_FILENO, text + done, size - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}
}  // namespace

std::string agent_read_password(const char* prompt)
{
    tk_trace(2, "agent_read_password");
    std::string password;
    {
        echo_off_scope quiet;
        write_stderr(prompt);
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            password += c;
        }
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }
    write_stderr("\n");  // the line end the user typed was not echoed
    return password;
}

std::string agent_resolve_password(const std::optional<std::string>& given, const char* env_name,
                                   const char* prompt)
{
    if (given) {
        if (!given->empty() || !::isatty(STDIN_FILENO)) return *given;
        return agent_read_password(prompt);
    }
    if (env_name) {
        if (const char* value = std::getenv(env_name)) {
            tk_trace(2, "password taken from %s", env_name);
            return value;
        }
    }
    return {};
}

void agent_wipe(std::string& secret) noexcept
{
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void agent_wipe_password_environment() noexcept
{
    for (const char* name : {"MYSQL_PWD", "TABULON_MSSQL_PASSWORD"}) {
        if (char* value = std::getenv(name)) {
            ::explicit_bzero(value, std::strlen(value));
            ::unsetenv(name);
        }
    }
}
