// Starts the project's SQL Server test server on a free loopback port with
// the given scripts for the tests of this folder, and stops it afterwards.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mss_test {

class test_server {
public:
    // `args` follow the program name, e.g. {"--script", "Northwind=/x.sql"}.
    test_server(const std::string& user, const std::string& password, const std::vector<std::string>& args)
    {
        const std::string exe = std::string(TABULON_BINARY_DIR) + "/tools/tds_test_server/tds_test_server";
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid < 0) throw std::runtime_error("fork");
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> all{exe, "--port", "0", "--user", user, "--password", password};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        m_out = out[0];  // kept open so the server's later output never blocks it
        if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
            stop();
            throw std::runtime_error("test server did not start: '" + line + "'");
        }
        m_port = line;
    }
    test_server(const test_server&) = delete;
    test_server& operator=(const test_server&) = delete;
    ~test_server() { stop(); }

    // "127.0.0.1,<port>": the host text of a login.
    std::string host() const { return "127.0.0.1," + m_port; }
    const std::string& port() const { return m_port; }

private:
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out >= 0) close(m_out), m_out = -1;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_port;
};

}  // namespace mss_test
