// Conversion run failures and progress: a failing row or table is reported
// and the run goes on; fatal and internal errors end the process with 255;
// a run that cannot open its databases reports failure; the progress
// fields follow the run.
#include <gtest/gtest.h>

#include <mysql.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>

#include "common/run_env.h"
#include "common/shop_source.h"
#include "support/child_process.h"

using namespace run_test;
using tabulon_test::run_in_child;

namespace {

// A real client-library failure: a login to a port nothing listens on.
[[noreturn]] void throw_real_mysql_error()
{
    ::mysql_real_connect(sql_engine::instance().handle(), "127.0.0.1", "nobody", "x", nullptr, 1,
                         nullptr, 0);
    throw sql_exception(sql_engine::instance().handle());
}

// Two small tables A and B, three rows each.
void build_ab(tabulon_test::memory_database& db)
{
    for (const char* name : {"A", "B"}) {
        db.add_table(name)
            .column(0, "id", VT_I4, true)
            .column(10, "v", VT_BSTR)
            .row({1, "one"})
            .row({2, "two"})
            .row({3, "three"});
    }
}

// Rows written for the table: every row of every INSERT statement (one
// statement may hold several rows).
int count_inserts(const std::string& text, const std::string& table)
{
    int n = 0;
    const std::string key = "INSERT INTO `" + table + "`";
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
        const std::string statement = text.substr(pos, text.find(";\n", pos) - pos);
        ++n;
        for (auto at = statement.find("),("); at != std::string::npos; at = statement.find("),(", at + 1)) ++n;
    }
    return n;
}

}  // namespace

namespace {
// The text of the note about a removed unfinished dump of `path`
// ("PATH.XXXXXX.incomplete", XXXXXX unique to the run) followed by `tail`,
// as it stands in `out`; "" when it is not there.
std::string unfinished_note(const std::string& out, const std::string& path, const std::string& tail)
{
    const std::string head = "The unfinished dump '" + path + ".";
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const std::string rest = ".incomplete' was removed; " + tail;
        if (out.compare(at + head.size() + 6, rest.size(), rest) == 0)
            return out.substr(at, head.size() + 6 + rest.size());
    }
    return {};
}

// No unfinished dump of `path` is left beside it.
bool no_unfinished_left(const std::string& path)
{
    const std::filesystem::path p(path);
    for (const auto& entry : std::filesystem::directory_iterator(p.parent_path()))
        if (entry.path().filename().string().starts_with(p.filename().string() + ".")) return false;
    return true;
}
}  // namespace

TEST(conversion_run_errors, a_failing_row_is_reported_with_its_record_and_the_run_goes_on)
{
    auto result = run_in_child([] {
        run_env env("err_row");
        build_ab(*env.source);
        env.source->table("A")->on_read[1] = throw_real_mysql_error;
        if (env.run() != tab_exit_with_losses) std::_Exit(3);
        if (env.conv->last_outcome() != tab_outcome::completed_with_losses) std::_Exit(5);
        if (env.handler->summary_line() != "Conversion incomplete: 1 row did not arrive as in the source.")
            std::_Exit(6);
        if (count_inserts(env.dump_text(), "A") != 2 || count_inserts(env.dump_text(), "B") != 3)
            std::_Exit(4);
    });
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The client library's own text follows the context (its number is not
    // in the message table).
    const std::string head =
        "Converting database srcdb (2 tables)\n"
        "Converting table A (3 records)\n"
        "Error:\n"
        "A, record #2: Can't connect";
    const std::string tail = "\nConverting table B (3 records)\n";
    EXPECT_EQ(result.out.rfind(head, 0), 0u) << result.out;
    ASSERT_GT(result.out.size(), head.size() + tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
}

TEST(conversion_run_errors, a_failing_table_is_reported_by_name_and_the_next_table_follows)
{
    auto result = run_in_child([] {
        run_env env("err_table");
        build_ab(*env.source);
        env.source->table("A")->on_open = [] { throw tk_exception("Table is locked\nby another", 0); };
        if (env.run() != tab_exit_with_losses) std::_Exit(3);
        if (env.handler->summary_line() != "Conversion incomplete: 1 table did not arrive as in the source.")
            std::_Exit(5);
        if (count_inserts(env.dump_text(), "B") != 3) std::_Exit(4);
    });
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out,
              "Converting database srcdb (2 tables)\n"
              "Error:\n"
              "A: Table is locked by another\n"
              "Converting table B (3 records)\n");
}

TEST(conversion_run_errors, a_row_failure_outside_the_mysql_family_abandons_only_its_table)
{
    run_env env("err_row_table");
    build_ab(*env.source);
    env.source->table("A")->on_read[1] = [] {
        throw odb_exception(0x80040E21u, "Errors occurred");
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), tab_exit_with_losses);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error:\nA: Errors occurred. Contact to "), std::string::npos) << out;
    EXPECT_EQ(env.handler->losses(tk_loss::table), 1);
    EXPECT_EQ(env.handler->losses(tk_loss::row), 0);
    EXPECT_EQ(count_inserts(env.dump_text(), "A"), 1);
    EXPECT_EQ(count_inserts(env.dump_text(), "B"), 3);
}

TEST(conversion_run_errors, fatal_and_internal_errors_end_the_process_with_255)
{
    auto fatal = run_in_child([] {
        run_env env("err_fatal");
        build_ab(*env.source);
        env.source->table("A")->on_open = [] { throw tk_exception("Disk is full", 1); };
        env.run();
    });
    EXPECT_EQ(fatal.status, 255);
    const std::string path = dump_dir() + "/err_fatal.sql";
    // The unfinished file's name: the dump's, a unique part, ".incomplete".
    const std::regex expected("Converting database srcdb \\(2 tables\\)\nError:\nA: Disk is full\n"
                              "Note: The unfinished dump '" + path + "\\.[A-Za-z0-9]{6}\\.incomplete' was removed; "
                              "nothing was written at '" + path + "'\\.\n");
    EXPECT_TRUE(std::regex_match(fatal.out, expected)) << fatal.out;
    for (const auto& entry : std::filesystem::directory_iterator(dump_dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("err_fatal.sql.")) << entry.path();

    auto internal = run_in_child([] {
        run_env env("err_internal");
        build_ab(*env.source);
        env.source->table("B")->on_read[0] = [] { TK_ASSERT(false); };
        env.run();
    });
    EXPECT_EQ(internal.status, 255);
    // In words, once, with the code position after them.
    EXPECT_NE(internal.out.find("Converting table B (3 records)\nInternal error: the check \"false\" "
                                "failed in "),
              std::string::npos)
        << internal.out;
    EXPECT_NE(internal.out.find("\ncode="), std::string::npos) << internal.out;
}

TEST(conversion_run_errors, a_source_that_cannot_be_opened_is_a_failed_run)
{
    run_env env("err_no_source");
    build_ab(*env.source);
    env.open_fault = [] { throw odb_exception(0x80040E4Du, "Login failed for user 'sa'."); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 255);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error:\nInvalid user name or password.\n");
    EXPECT_EQ(env.conv->last_run_status(), tab_run_status::not_opened);
    EXPECT_TRUE(env.conv->finished.load());
    EXPECT_FALSE(std::filesystem::exists(env.path));
}

TEST(conversion_run_errors, a_standard_exception_escaping_the_run_goes_to_standard_error)
{
    run_env env("err_std");
    env.open_fault = [] { throw std::runtime_error("out of handles"); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(env.run(), 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "out of handles\n");
    EXPECT_EQ(env.conv->last_run_status(), tab_run_status::not_opened);
}

TEST(conversion_run_errors, a_dump_in_a_missing_folder_ends_with_255)
{
    auto result = run_in_child([] {
        run_env env("err_no_folder");
        build_ab(*env.source);
        env.conv->dest = dump_dir() + "/no/such/folder/x.sql";
        env.run();
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out.rfind("Error:\n", 0), 0u) << result.out;
}

TEST(conversion_run_progress, fields_follow_tables_and_records)
{
    run_env env("progress");
    build_ab(*env.source);
    struct seen {
        std::string table;
        int table_index, num_tables, rec_index, rec_count;
    };
    std::vector<seen> log;
    tabulon_convertor& conv = *env.conv;
    auto probe = [&] {
        log.push_back({conv.current_table(), conv.table_index.load(), conv.num_tables.load(),
                       conv.rec_index.load(), conv.table_rec_count.load()});
    };
    env.source->table("A")->on_read[0] = probe;
    env.source->table("B")->on_read[2] = probe;
    env.source->table("B")->on_open = probe;
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(log.size(), 3u);
    // Opening B: table fields set, record fields still 0.
    const seen expected[] = {{"A", 0, 2, 0, 3}, {"B", 1, 2, 0, 0}, {"B", 1, 2, 2, 3}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].table, expected[i].table) << i;
        EXPECT_EQ(log[i].table_index, expected[i].table_index) << i;
        EXPECT_EQ(log[i].num_tables, expected[i].num_tables) << i;
        EXPECT_EQ(log[i].rec_index, expected[i].rec_index) << i;
        EXPECT_EQ(log[i].rec_count, expected[i].rec_count) << i;
    }
    EXPECT_TRUE(conv.finished.load());
    EXPECT_EQ(conv.table_index.load(), 0);
    EXPECT_EQ(conv.num_tables.load(), 0);
}

TEST(conversion_run, wizard_run_with_an_empty_list_converts_no_table_but_writes_foreign_keys)
{
    run_env env("wizard_empty", tab_settings_scope::all);
    build_shop(*env.source);
    env.conv->tables.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string text = env.dump_text();
    EXPECT_EQ(text.find("CREATE TABLE"), std::string::npos);
    EXPECT_NE(text.find("FOREIGN KEY"), std::string::npos);
}

TEST(conversion_run_progress, a_stop_request_ends_the_run_between_rows)
{
    run_env env("stopped");
    build_ab(*env.source);
    tabulon_convertor& conv = *env.conv;
    env.source->table("A")->on_read[1] = [&] { conv.request_stop(); };
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), 255);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string note = unfinished_note(out, env.path, "nothing was written at '" + env.path + "'.\n");
    EXPECT_EQ(out, "Converting database srcdb (2 tables)\nConverting table A (3 records)\nNote: " + note);
    EXPECT_FALSE(note.empty()) << out;
    EXPECT_EQ(conv.last_run_status(), tab_run_status::aborted);
    EXPECT_TRUE(conv.finished.load());
    // Nothing that looks like a dump is left, and the run said so.
    EXPECT_FALSE(std::filesystem::exists(env.path));
    EXPECT_TRUE(no_unfinished_left(env.path));
    conv.clear_stop();
}

// A stop (the wizard's Cancel) at several moments of a dump run over a
// previous dump: the source's failure that the stop causes (a cancelled
// fetch) comes with it. The run ends there as stopped, with no foreign keys
// and no finishing: the previous dump stays as it was, nothing unfinished
// is left, and the stop's echo is not reported as a failure.
TEST(conversion_run_progress, a_stop_at_any_moment_leaves_the_previous_dump_as_it_was)
{
    using arm = std::function<void(tabulon_test::memory_database&, tabulon_convertor&)>;
    const auto stop_then = [](tabulon_convertor& conv, bool fail) {
        return [&conv, fail] {
            conv.request_stop();
            if (fail) throw tk_exception("Invalid cursor state", 0);
        };
    };
    const std::pair<const char*, arm> points[] = {
        {"the last table's fetch fails", [&](auto& db, auto& conv) { db.table("Orders")->on_read[1] = stop_then(conv, true); }},
        {"the last table's opening fails", [&](auto& db, auto& conv) { db.table("Orders")->on_open = stop_then(conv, true); }},
        {"the first table's fetch fails", [&](auto& db, auto& conv) { db.table("Customers")->on_read[0] = stop_then(conv, true); }},
        {"at the last row of the last table", [&](auto& db, auto& conv) { db.table("Orders")->on_read[2] = stop_then(conv, false); }},
    };
    for (const auto& [moment, arm_stop] : points) {
        SCOPED_TRACE(moment);
        run_env env("stop_points");
        build_shop(*env.source);
        env.conv->tables = {"Customers", "Orders"};
        std::ofstream(env.path) << "previous dump\n";
        arm_stop(*env.source, *env.conv);
        testing::internal::CaptureStdout();
        const int status = env.run();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 255) << out;
        EXPECT_EQ(env.conv->last_run_status(), tab_run_status::aborted);
        EXPECT_EQ(read_text(env.path), "previous dump\n");
        EXPECT_FALSE(std::filesystem::exists(env.path + ".incomplete"));
        EXPECT_EQ(out.find("Invalid cursor state"), std::string::npos) << out;
        EXPECT_NE(out.find("the previous '" + env.path + "' was left as it was."), std::string::npos) << out;
        env.conv->clear_stop();
    }
}

TEST(conversion_run_errors, a_dump_that_cannot_be_written_whole_is_never_a_success)
{
    // A file-size limit refuses the dump's bytes at its first write; the
    // previous dump must survive it.
    std::string path;
    auto result = run_in_child([&] {
        run_env env("err_full");
        build_ab(*env.source);
        // Larger than the limit; the console output stays below it.
        env.source->add_table("C").column(0, "v", VT_BSTR).row({std::string(8000, 'x')});
        path = env.path;
        std::ofstream(env.path) << "previous dump\n";
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        env.run();
    });
    path = dump_dir() + "/err_full.sql";
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("Converting table C (1 records)\nError:\n"), std::string::npos)
        << result.out;
    const std::string note =
        unfinished_note(result.out, path, "the previous '" + path + "' was left as it was.\n");
    EXPECT_NE(result.out.find("File too large. " + note), std::string::npos) << result.out;
    EXPECT_FALSE(note.empty()) << result.out;
    EXPECT_EQ(read_text(path), "previous dump\n");
    EXPECT_TRUE(no_unfinished_left(path));
}
