// Loopback helpers for tests that need a port nobody listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tabulon_test {

// A loopback port that was free a moment ago (bound, then released), so a
// connection to it is refused.
inline unsigned closed_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A loopback server that takes connections and never says a word: a
// listening socket on which nobody accepts. A client's login waits on it
// until its own time limit.
class silent_loopback_server {
public:
    silent_loopback_server() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~silent_loopback_server() { ::close(m_fd); }
    silent_loopback_server(const silent_loopback_server&) = delete;
    silent_loopback_server& operator=(const silent_loopback_server&) = delete;

    // 0 when the socket could not be set up.
    unsigned port() const noexcept { return m_port; }

private:
    int m_fd;
    unsigned m_port = 0;
};

}  // namespace tabulon_test
