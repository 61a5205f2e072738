#include "script_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tds_tests {

temp_dir::temp_dir()
{
    char t[] = "/tmp/tabulon_tds_script_XXXXXX";
    const char* made = ::mkdtemp(t);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path = made;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string temp_dir::write(const std::string& name, const std::string& text) const
{
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::string tsql(const tabulon_test::tds_server& s, const std::string& db, const std::string& input)
{
    const auto r = tabulon_test::run_program(
        {"tsql", "-H", s.host(), "-p", std::to_string(s.port()), "-U", s.user(), "-P", s.password(), "-D", db}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

tabulon_test::program_result run_server(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{tabulon_test::tds_server::binary(), "--port", "0", "--user", "u", "--password", "p"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tabulon_test::run_program(argv, "", 20);
}

}  // namespace tds_tests
