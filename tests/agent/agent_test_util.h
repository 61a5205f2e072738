// Helpers of the agent tests: argument vectors and running TABRUN itself.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/mariadb_server.h"
#include "support/tds_server.h"

// The files beside `path` whose names start with its name: its unfinished
// dump ("NAME.XXXXXX.incomplete") and its lock (".NAME.tabulon-lock").
inline std::vector<std::string> dump_companions(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        const std::string other = entry.path().filename().string();
        if (other != name && (other.starts_with(name + ".") || other.starts_with("." + name + ".")))
            found.push_back(entry.path().string());
    }
    return found;
}

// An argument vector whose first element is the program name.
struct agent_args {
    std::vector<std::string> texts;
    std::vector<char*> ptrs;
    explicit agent_args(std::vector<std::string> args) : texts(std::move(args))
    {
        texts.insert(texts.begin(), "TABRUN");
        for (auto& t : texts) ptrs.push_back(t.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
    char** argv() { return ptrs.data(); }
};

// Environment variables set for one TABRUN run only.
using tabrun_env = std::vector<std::pair<std::string, std::string>>;

// Runs the built TABRUN with the arguments, TABULON_HKCU set to hkcu and
// the extra environment variables (in a child process; does not return).
[[noreturn]] inline void exec_tabrun(const std::vector<std::string>& args, const std::string& hkcu,
                                     const tabrun_env& env = {})
{
    agent_args a(args);
    ::setenv("TABULON_HKCU", hkcu.c_str(), 1);
    ::unsetenv("TABULON_TRACE");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(TABULON_BINARY_DIR "/agent/TABRUN", a.argv());
    ::_exit(127);
}

inline tabulon_test::child_result run_tabrun(const std::vector<std::string>& args,
                                             const std::string& hkcu)
{
    return tabulon_test::run_in_child([&] { exec_tabrun(args, hkcu); });
}

// The same run left going in the background.
inline std::unique_ptr<tabulon_test::background_child> start_tabrun(const std::vector<std::string>& args,
                                                                    const std::string& hkcu,
                                                                    const tabrun_env& env = {})
{
    return std::make_unique<tabulon_test::background_child>([&] { exec_tabrun(args, hkcu, env); });
}

// A running process's argument list as `ps` reads it (/proc/PID/cmdline,
// NULs shown as blanks); empty once the process has ended.
inline std::string process_cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// The output with the time of its summary line shown as "T" ("... in T s",
// "...; the run took T s."), so that whole outputs compare.
inline std::string timeless(const std::string& out)
{
    static const std::regex time(R"(( in |; the run took )[0-9,]+\.[0-9] s)");
    return std::regex_replace(out, time, "$1T s");
}

// A test program's own folder in the build tree ("tabrun-NAME"), made when
// missing.
inline std::string tabrun_work_dir(const std::string& name)
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/tabrun-" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// "--src=DB" and the SQL Server login to the test server.
inline std::vector<std::string> tabrun_source_args(const tabulon_test::tds_server& s, const std::string& db)
{
    return {"--src=" + db, "--mssqlh=" + s.host() + "," + std::to_string(s.port()), "--mssqlu=" + s.user(),
            "--mssqlp=" + s.password()};
}

// "--dest=DB" and the login to a private MariaDB: its own user unless one is
// given.
inline std::vector<std::string> tabrun_dest_args(const tabulon_test::mariadb_server& m, const std::string& dest,
                                                 const std::string& user = {}, const std::string& password = {})
{
    return {"--dest=" + dest, "--mysqlh=" + m.host(), "--port=" + std::to_string(m.port()),
            "--mysqlu=" + (user.empty() ? m.user() : user), "--mysqlp=" + (user.empty() ? m.password() : password)};
}

// Northwind and the Today fixture (tests/fixtures/today.sql) on one test
// server that says it is SQL Server 2019.
inline tabulon_test::tds_server& northwind_and_today_server()
{
    static tabulon_test::tds_server server(
        {"Northwind=" + tabulon_test::tds_server::northwind_script(), TABULON_SOURCE_DIR "/tests/fixtures/today.sql"},
        {"--version-text", "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)"});
    return server;
}
