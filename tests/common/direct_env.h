// Test environment of a direct conversion into the private MariaDB: the
// error handler with both message tables, the converter as the agent builds
// it (direct mode) with the harness's connection values, the destination
// prepared as the agent does, and an in-memory source handed to the run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "MSS/odb_exce.h"
#include "SQL/sql_exce.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"
#include "support/mariadb_server.h"
#include "support/memory_source.h"

namespace direct_test {

using rows = std::vector<tabulon_test::db_row>;

inline tabulon_test::mariadb_server& server()
{
    return tabulon_test::mariadb_server::shared();
}

inline rows select(const std::string& db, const std::string& sql)
{
    return server().query(sql, db);
}

inline std::string scalar(const std::string& db, const std::string& sql)
{
    const rows r = select(db, sql);
    return r.empty() || r[0].empty() || !r[0][0] ? std::string("<none>") : *r[0][0];
}

class direct_env {
public:
    explicit direct_env(const std::string& dest, std::int32_t mode = tab_mode_overwrite_db)
    {
        const auto& odb = odb_message_table();
        handler = std::make_unique<agent_error_handler>(odb.size(), odb.data());
        handler->load_err_map(sql_message_table.size(), sql_message_table.data());
        conv.emplace(tab_settings_scope::dump_options);
        conv->src = "srcdb";
        conv->dest = dest;
        conv->set_mode(mode);
        conv->store_mysql_settings(server().host(), server().user(), server().password(),
                                   std::to_string(server().port()));
        auto db = std::make_unique<tabulon_test::memory_database>("srcdb");
        source = db.get();
        pending = std::move(db);
        conv->set_source_opener([this](const std::string&) -> std::unique_ptr<udb_database> {
            return std::move(pending);
        });
    }
    ~direct_env() { conv.reset(); }

    // Connects and prepares the destination as the agent does (mode 0
    // drops an existing database), then runs; returns the run's result
    // with what it wrote to standard output in `console`.
    int run()
    {
        conv->connect_mysql_server();
        if (conv->is_mysql_base_exist(conv->dest) && conv->mode() == tab_mode_overwrite_db)
            conv->del_mysql_base(conv->dest);
        testing::internal::CaptureStdout();
        const int result = (*conv)();
        console = testing::internal::GetCapturedStdout();
        return result;
    }

    std::unique_ptr<agent_error_handler> handler;
    std::optional<tabulon_convertor> conv;
    tabulon_test::memory_database* source = nullptr;  // owned by the run once opened
    std::unique_ptr<udb_database> pending;
    std::string console;
};

}  // namespace direct_test
