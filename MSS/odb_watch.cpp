// The watchdog of calls waiting on the SQL Server, and how a connection's
// socket is found.
#include "MSS/odb_watch.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "TK/tk_singl.h"

std::set<std::pair<int, unsigned long>> odb_open_sockets()
{
    std::set<std::pair<int, unsigned long>> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
            continue;
        found.emplace(static_cast<int>(fd), static_cast<unsigned long>(st.st_ino));
    }
    ::closedir(dir);
    return found;
}

namespace {
std::mutex g_connect_lock;  // one connect at a time while its socket is looked for
}  // namespace

odb_socket_probe::odb_socket_probe()
{
    g_connect_lock.lock();
    m_before = odb_open_sockets();
}

odb_socket_probe::~odb_socket_probe() { g_connect_lock.unlock(); }

int odb_socket_probe::found() const
{
    int socket = -1;
    for (const auto& s : odb_open_sockets()) {
        if (m_before.count(s)) continue;
        if (socket >= 0) {
            tk_trace(2, "odb_socket_probe: more than one new socket; the connection is not watched");
            return -1;
        }
        socket = s.first;
    }
    return socket;
}

// The thread that shuts the sockets of calls down once they have waited
// their time. Started with the first watched call; lives to the process end.
class odb_watchdog {
public:
    static odb_watchdog& instance()
    {
        static odb_watchdog* dog = new odb_watchdog;  // never destroyed: detached thread
        return *dog;
    }

    long arm(odb_wait_scope* scope, int socket, std::chrono::steady_clock::time_point deadline)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const long id = ++m_next;
        // The thread is woken only when the new deadline comes before the
        // time it wakes anyway (as a rule only when it sleeps with nothing
        // armed: every call waits as long). Waking it for every call (a
        // fetch of a few rows is one) costs two thread switches each.
        m_armed.emplace(id, entry{scope, socket, deadline});
        if (deadline < m_wake_at) {
            m_wake_at = deadline;
            m_wake.notify_one();
        }
        return id;
    }

    void disarm(long id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed.erase(id);
    }

private:
    struct entry {
        odb_wait_scope* scope;
        int socket;
        std::chrono::steady_clock::time_point deadline;
    };

    odb_watchdog()
    {
        std::thread([this] { watch(); }).detach();
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            auto next = std::chrono::steady_clock::time_point::max();
            const auto now = std::chrono::steady_clock::now();
            for (auto& [id, e] : m_armed) {
                if (e.socket < 0) continue;
                if (e.deadline <= now) {
                    // Under the lock: the scope and its socket are still alive.
                    tk_trace(2, "odb_watchdog: a call waited its time; socket %d shut down", e.socket);
                    e.scope->m_fired = true;
                    ::shutdown(e.socket, SHUT_RDWR);
                    e.socket = -1;
                } else if (e.deadline < next) {
                    next = e.deadline;
                }
            }
            m_wake_at = next;
            if (next == std::chrono::steady_clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<long, entry> m_armed;
    long m_next = 0;
    // When the thread wakes by itself next (max: not before it is woken).
    // A call disarmed meanwhile leaves it: the thread wakes for nothing then.
    std::chrono::steady_clock::time_point m_wake_at = std::chrono::steady_clock::time_point::max();
};

namespace {
thread_local odb_wait_scope* t_innermost = nullptr;
}  // namespace

odb_wait_scope::odb_wait_scope(int socket, unsigned seconds) : m_outer(t_innermost)
{
    t_innermost = this;
    if (socket < 0 || seconds == 0) return;
    m_id = odb_watchdog::instance().arm(this, socket,
                                        std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

odb_wait_scope::~odb_wait_scope()
{
    if (m_id != 0) odb_watchdog::instance().disarm(m_id);
    t_innermost = m_outer;
}

bool odb_wait_fired() noexcept { return t_innermost != nullptr && t_innermost->fired(); }
