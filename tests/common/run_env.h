// Test environment of a conversion run into a dump file: the error handler
// with both message tables, the converter as the agent builds it, the MySQL
// engine, and an in-memory source handed to the run through its source
// opener.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "MSS/odb_exce.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"
#include "support/memory_source.h"

namespace run_test {

inline std::string dump_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/run-dumps";
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class run_env {
public:
    // `dump_name` becomes the file's base name and so the database name.
    explicit run_env(const std::string& dump_name, tab_settings_scope scope = tab_settings_scope::dump_options)
    {
        const auto& odb = odb_message_table();
        handler = std::make_unique<agent_error_handler>(odb.size(), odb.data());
        handler->load_err_map(sql_message_table.size(), sql_message_table.data());
        conv.emplace(scope);
        if (!sql_engine::exists()) engine.emplace();
        conv->direct = false;
        conv->src = "srcdb";
        path = dump_dir() + "/" + dump_name + ".sql";
        std::filesystem::remove(path);
        conv->dest = path;
        conv->dump = dmp_options{};
        conv->dump.database = true;
        conv->dump.line_break = 1;
        auto db = std::make_unique<tabulon_test::memory_database>("srcdb");
        source = db.get();
        pending = std::move(db);
        conv->set_source_opener([this](const std::string& name) -> std::unique_ptr<udb_database> {
            opened_name = name;
            if (open_fault) open_fault();
            return std::move(pending);
        });
    }
    ~run_env()
    {
        conv.reset();
        engine.reset();
    }

    // Runs the conversion and returns its result.
    int run() { return (*conv)(); }
    std::string dump_text() const { return read_text(path); }

    std::unique_ptr<agent_error_handler> handler;
    std::optional<tabulon_convertor> conv;
    std::optional<sql_engine> engine;
    tabulon_test::memory_database* source = nullptr;  // owned by the run once opened
    std::unique_ptr<udb_database> pending;
    tabulon_test::memory_fault open_fault;
    std::string opened_name;
    std::string path;
};

}  // namespace run_test
