// The source's read timeout kept to its word. On a timeout the driver
// sends the server a cancel and waits for its answer as long again, so a
// server that stopped answering held a call for twice the timeout. A
// watchdog thread shuts a connection's socket down once a call on it has
// waited the timeout: the call then fails at once and is reported as the
// timeout it is.
#pragma once

#include <sql.h>

#include <atomic>
#include <set>
#include <string>

// The TCP sockets the process has open now (descriptor and inode).
std::set<std::pair<int, unsigned long>> odb_open_sockets();

// Finds the socket a connection opened: taken before the connect, asked
// after it. Connections are made one at a time while a probe lives (other
// threads' connections to other servers may still open sockets: then the
// socket is not known and only the driver's own timeout holds).
class odb_socket_probe {
public:
    odb_socket_probe();
    ~odb_socket_probe();
    odb_socket_probe(const odb_socket_probe&) = delete;
    odb_socket_probe& operator=(const odb_socket_probe&) = delete;
    // The one stream socket opened since construction, or -1.
    int found() const;

private:
    std::set<std::pair<int, unsigned long>> m_before;
};

// One call that waits on the server, watched while it lives: after
// `seconds` (0: not watched; a socket of -1: not watched) the socket is
// shut down. Scopes nest per thread; odb_wait_fired() asks the innermost.
class odb_wait_scope {
public:
    odb_wait_scope(int socket, unsigned seconds);
    ~odb_wait_scope();
    odb_wait_scope(const odb_wait_scope&) = delete;
    odb_wait_scope& operator=(const odb_wait_scope&) = delete;
    bool fired() const noexcept { return m_fired.load(); }

private:
    friend class odb_watchdog;
    std::atomic<bool> m_fired{false};
    odb_wait_scope* m_outer = nullptr;
    long m_id = 0;
};

// True when the watchdog ended the current thread's innermost watched call.
bool odb_wait_fired() noexcept;
