// Error handler: message tables in load order, message composition, the
// agent's console report and exit statuses, and the conversion stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "MSS/odb_exce.h"
#include "SQL/sql_exce.h"
#include "common/err_hand.h"
#include "support/child_process.h"

using tabulon_test::run_in_child;

namespace {

// The code and text pair the converter and the handler read their message tables from.
struct entry {
    int code;
    const char* text;
};

// The handler as both programs build it: OLE DB table first, MySQL second.
std::unique_ptr<agent_error_handler> make_handler()
{
    // Since the first text loaded for a code wins, the OLE DB texts take precedence where the two
    // tables share a code.
    const auto& odb = odb_message_table();
    auto h = std::make_unique<agent_error_handler>(odb.size(), odb.data());
    h->load_err_map(sql_message_table.size(), sql_message_table.data());
    return h;
}

// Binary mode keeps line endings as written; the whole file is streamed into one string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(tk_error_converter, first_text_of_a_code_wins_and_missing_code_gives_empty)
{
    const entry first[] = {{7, "seven"}, {8, "eight"}};
    const entry second[] = {{7, "other seven"}, {9, "nine"}};
    // Codes 7 and 8 come from the first table; loading the second adds only 9, so the size is 3
    // and 7 keeps seven.
    tk_error_converter conv(2, first);
    conv.load_map(2, second);
    EXPECT_EQ(conv.size(), 3u);
    EXPECT_EQ(conv.convert(7), "seven");
    EXPECT_EQ(conv.convert(9), "nine");
    EXPECT_EQ(conv.convert(10), "");
    conv.load_map(0, second);  // count 0 loads nothing
    EXPECT_EQ(conv.size(), 3u);
    // The element type is named explicitly because nullptr alone cannot deduce it; a null table
    // with a nonzero count is refused with an assertion.
    EXPECT_THROW(conv.load_map<entry>(1, nullptr), tk_mail_assertion);
}

TEST(error_handler, loads_both_tables_and_a_second_instance_is_refused)
{
    auto h = make_handler();
    // The count expects 38 distinct codes across both tables.
    EXPECT_EQ(h->messages().size(), 27u + 11u);
    const auto& odb = odb_message_table();
    // Constructing another handler while h is alive throws.
    EXPECT_THROW(agent_error_handler(odb.size(), odb.data()), tk_mail_assertion);
}

TEST(error_handler, composes_context_and_mapped_or_own_text_on_one_line)
{
    auto h = make_handler();
    struct row {
        std::string context;
        int code;
        std::string own;
        std::string expected;
    } rows[] = {
        {"Orders", odb_exception::code_of(0x80040E37), "ignored",
         "Orders: The specified table does not exist."},
        {err_record_context("Orders", 5), 0x400426, "Duplicate entry '1'",
         "Orders, record #5: Duplicate field values being used for an unique index were found. "
         "See 'Troubleshooting' article of the product documentation for solution."},
        {"", 0x400000 + 1064, "You have an error\nin your SQL", "You have an error in your SQL"},
        {"T", 0, "own text", "T: own text"},
    };
    // When a code has mapped text, the own text is dropped; otherwise the own text is used with
    // newlines turned into spaces, and an empty context adds no prefix.
    for (const row& r : rows) {
        h->set_context(r.context);
        EXPECT_EQ(h->compose_message(tk_exception(r.own, r.code, 0)), r.expected) << r.expected;
    }
}

TEST(agent_error_handler, recoverable_error_prints_error_line_and_returns)
{
    // Run in a child process so its standard output and exit status can be checked, including for
    // errors that end the process.
    auto result = run_in_child([] {
        auto h = make_handler();
        h->set_record_context("Orders", 5);
        h->handle(tk_exception("bad\nvalue", 0x400000 + 1406, 0), 0);
        std::fputs("went on\n", stdout);
    });
    EXPECT_EQ(result.status, 0);
    // The message's newline prints as a space, and went on shows handle returned to the caller.
    EXPECT_EQ(result.out, "Error:\nOrders, record #5: bad value\nwent on\n");

    // A source name's control characters are shown escaped, never sent.
    auto escaped = run_in_child([] {
        auto h = make_handler();
        h->set_context("Ord\x1b[2Jers\x9b");
        h->handle(tk_exception("bad\x07", 0), 0);
    });
    EXPECT_EQ(escaped.out, "Error:\nOrd\\x1b[2Jers\\x9b: bad\\x07\n");
}

TEST(agent_error_handler, stopping_and_internal_errors_end_with_255)
{
    auto fatal = run_in_child([] {
        auto h = make_handler();
        h->handle(tk_exception("Destination path does not exist.\nPlease verify", 1), 0);
        std::fputs("went on\n", stdout);
    });
    // went on never prints, so the process ended inside handle with status 255.
    EXPECT_EQ(fatal.status, 255);
    EXPECT_EQ(fatal.out, "Error:\nDestination path does not exist. Please verify\n");

    auto internal = run_in_child([] {
        auto h = make_handler();
        h->set_context("Orders");
        h->handle(tk_mail_assertion("no error handler exists", "x.cpp", 3), 1);
        std::fputs("went on\n", stdout);
    });
    EXPECT_EQ(internal.status, 255);
    // The context set above does not appear; the second line carries the assertion's encoded file
    // and line.
    EXPECT_EQ(internal.out, "Internal error: no error handler exists\ncode=" +
                                tk_mail_assertion::encode("x.cpp", 3) + "\n");

    // A level-2 error that is not an assertion gets the words in front.
    auto other = run_in_child([] {
        auto h = make_handler();
        h->handle(tk_exception("the run's state is lost", 2), 1);
    });
    EXPECT_EQ(other.status, 255);
    EXPECT_EQ(other.out, "Internal error: the run's state is lost\n");
}

TEST(agent_error_handler, unknown_levels_count_as_recoverable)
{
    auto result = run_in_child([] {
        auto h = make_handler();
        // A level of 7 is handled like level 0: status 0 and the Error: form.
        h->handle(tk_exception("odd", 7), 1);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Error:\nodd\n");
}

// Threads that convert tables at the same time report each under its own
// context, each error's two lines together, and every failure is counted.
TEST(agent_error_handler, threads_report_under_their_own_context)
{
    constexpr int k_rows = 300;
    auto result = run_in_child([] {
        auto h = make_handler();
        // Both threads call the one shared handler, each setting its record context before every
        // error.
        const auto report = [&h](const std::string& table) {
            for (int row = 1; row <= k_rows; ++row) {
                h->set_record_context(table, row);
                h->handle(tk_exception("refused in " + table, 0), 0);
            }
        };
        // The const char arguments become the std::string table names when each thread starts.
        std::thread a(report, "A"), b(report, "B");
        a.join();
        b.join();
        // Printed last, so the parent finds the count at the end of the output.
        std::printf("%d\n", h->losses(tk_loss::row));
    });
    EXPECT_EQ(result.status, 0);
    // Group 1 is the context's table and group 2 the message's; matching a whole two-line block
    // also proves the lines were not interleaved.
    const std::regex error("Error:\n(A|B), record #[0-9]+: refused in (A|B)\n");
    int errors = 0;
    for (std::sregex_iterator it(result.out.begin(), result.out.end(), error), end; it != end; ++it, ++errors)
        EXPECT_EQ((*it)[1], (*it)[2]) << it->str();
    // 2 threads times 300 rows gives 600 complete blocks.
    EXPECT_EQ(errors, 2 * k_rows);
    // 600 has three digits, so with the newline the count is exactly the last 4 characters.
    EXPECT_EQ(result.out.substr(result.out.size() - 4), std::to_string(2 * k_rows) + "\n");
}

TEST(agent_error_handler, reports_are_shown_and_losses_counted_by_kind)
{
    auto result = run_in_child([] {
        auto h = make_handler();
        // A notice prints as Note: and is not counted as a loss; the default_value report prints
        // as Warning: with its newline flattened.
        tk_report(tk_loss::notice, "Table 'Par.ent/1' -> 'Par_ent_1'");
        tk_report(tk_loss::default_value, "Column 't.c': default dropped\n(rand())");
        h->set_context("Orders");
        h->handle(tk_exception("no table", 0), 0);
        h->set_record_context("Orders", 3);
        h->handle(tk_exception("bad row", 0), 0);
        h->handle(tk_exception("bad row", 0), 0);
        // The loss kind passed with the context makes the next error count as a foreign key loss
        // instead of a table loss.
        h->set_context("FK_x", tk_loss::foreign_key);
        h->handle(tk_exception("refused", 0), 0);
        // Expected counts: notice 0, table 1 (error without a record), row 2, foreign key 1; total
        // 5 includes the 1 default loss.
        std::printf("%d %d %d %d %d|%s\n", h->losses(tk_loss::notice), h->losses(tk_loss::table),
                    h->losses(tk_loss::row), h->losses(tk_loss::foreign_key), h->total_losses(),
                    h->losses_text().c_str());
        // After the reset the total is 0 and the summary text is empty.
        h->reset_losses();
        std::printf("%d|%s\n", h->total_losses(), h->losses_text().c_str());
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Note: Table 'Par.ent/1' -> 'Par_ent_1'\n"
              "Warning: Column 't.c': default dropped (rand())\n"
              "Error:\nOrders: no table\n"
              "Error:\nOrders, record #3: bad row\n"
              "Error:\nOrders, record #3: bad row\n"
              "Error:\nFK_x: refused\n"
              "0 1 2 1 5|1 table, 2 rows, 1 default, 1 foreign key\n"
              "0|\n");
}

TEST(tk_report, without_a_handler_reports_reach_no_sink)
{
    int seen = 0;
    // tk_set_report_sink returns the sink it replaces, so it can be restored below.
    tk_report_sink previous = tk_set_report_sink([&](tk_loss, const std::string&) { ++seen; });
    tk_report(tk_loss::row, "x");
    tk_set_report_sink(previous);
    // Reaches the restored previous sink, not the lambda, so seen stays at 1.
    tk_report(tk_loss::row, "y");
    EXPECT_EQ(seen, 1);
}

TEST(init_conversion, writes_start_and_end_stamps_and_sets_finished_on_unwind)
{
    const std::string journal = std::string(TABULON_BINARY_DIR) + "/run-stamps.log";
    // Removed first so stamps left by an earlier run cannot satisfy the checks.
    std::remove(journal.c_str());
    std::atomic<bool> finished{false};
    {
        tk_trace_log log(journal, 1);
        try {
            // finished stays false while the scope is alive; unwinding from the throw runs its
            // destructor, which must set finished and write the end stamp.
            init_conversion scope(finished, 0);
            EXPECT_FALSE(finished.load());
            throw std::runtime_error("run failed");
        } catch (const std::runtime_error&) {
        }
    }
    // Checked after the log's block closes.
    EXPECT_TRUE(finished.load());
    const std::string text = read_file(journal);
    const auto start = text.find("Conversion started on ");
    const auto end = text.find("Conversion ended on ");
    ASSERT_NE(start, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_LT(start, end);
    // dd/mm/yyyy at hh:mm:ss
    const std::string stamp = text.substr(start + 22, 22);
    EXPECT_EQ(stamp[2], '/');
    EXPECT_EQ(stamp[5], '/');
    EXPECT_EQ(stamp.substr(10, 4), " at ");
    // Index 16 follows the two hour digits at 14 and 15; index 19 follows the minutes at 17 and
    // 18.
    EXPECT_EQ(stamp[16], ':');
    EXPECT_EQ(stamp[19], ':');
}
