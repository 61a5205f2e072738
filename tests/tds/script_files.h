// What the script-loader tests share: a folder of scripts and data files
// removed at the end, and FreeTDS's `tsql` run against a test server.
#pragma once

#include <string>
#include <vector>

#include "support/tds_server.h"

namespace tds_tests {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    // Writes a file (bytes as given) and returns its path.
    std::string write(const std::string& name, const std::string& text) const;
    std::string path;
};

// Runs `tsql` with input (batches ended by "go") against database db;
// expects it to exit 0 and returns what it printed.
std::string tsql(const tabulon_test::tds_server& s, const std::string& db, const std::string& input);

// Runs the test server with these arguments after a port, user and password
// (for loads that must fail: it then ends by itself) and gives its outcome.
tabulon_test::program_result run_server(const std::vector<std::string>& args);

}  // namespace tds_tests
