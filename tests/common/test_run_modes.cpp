// The run against a destination that already holds tables (an in-memory
// destination opened for reuse): skip, overwrite and merge modes, and the
// duplicate resolver's repairs during the row copy.
#include <gtest/gtest.h>

#include <mysql.h>

#include "common/run_env.h"
#include "support/mariadb_server.h"

using namespace run_test;
using tabulon_test::memory_database;

namespace {

// Source tables A (id, v) and B (id) with two rows each.
void build_source(memory_database& db)
{
    db.add_table("A").column(0, "id", VT_I4, true).column(10, "v", VT_BSTR).row({1, "s1"}).row({2, "s2"});
    db.add_table("B").column(0, "id", VT_I4, true).row({1}).row({2});
}

// A destination that holds A (same columns, one row) and B (other columns).
std::unique_ptr<memory_database> existing_destination()
{
    auto dest = std::make_unique<memory_database>("dest", udb_mode_reuse_tables);
    dest->add_table("A").column(0, "id", VT_I4, true).column(20, "v", VT_BSTR).row({9, "old"});
    dest->add_table("B").column(0, "id", VT_I4, true).column(0, "x", VT_I4).row({9, 9});
    return dest;
}

}  // namespace

TEST(conversion_run_modes, skip_overwrite_and_merge_treat_existing_tables_as_told)
{
    for (std::int32_t mode : {1, 2, 3}) {
        run_env env("modes");
        build_source(*env.source);
        auto dest = existing_destination();
        auto a = dest->table("A");
        memory_database* d = dest.get();
        std::shared_ptr<tabulon_test::memory_table_data> a_now;
        env.conv->set_dest_opener([&]() -> std::unique_ptr<udb_database> { return std::move(dest); });
        env.conv->set_mode(mode);
        testing::internal::CaptureStdout();
        // Observe the destination while the run still holds it.
        env.source->table("B")->on_open = [&] { a_now = d->table("A"); };
        // Only the merge meets a table it cannot take: its run ends with a loss.
        EXPECT_EQ(env.run(), mode == 3 ? tab_exit_with_losses : tab_exit_clean) << mode;
        const std::string out = testing::internal::GetCapturedStdout();
        switch (mode) {
        case 1:  // overwrite existing tables: A and B are new, with the source rows only
            EXPECT_EQ(out, "Converting database srcdb (2 tables)\nConverting table A (2 records)\n"
                           "Converting table B (2 records)\n");
            ASSERT_NE(a_now, nullptr);
            EXPECT_NE(a_now, a);
            EXPECT_EQ(a_now->rows.size(), 2u);
            break;
        case 2:  // skip existing tables: each named, nothing written
            EXPECT_EQ(out, "Converting database srcdb (2 tables)\nKeeping existing table A\n"
                           "Keeping existing table B\n");
            EXPECT_EQ(a->rows.size(), 1u);
            break;
        case 3:  // merge: A conforms and is appended to; B does not conform
            EXPECT_EQ(out,
                      "Converting database srcdb (2 tables)\nConverting table A (2 records)\n"
                      "Error:\nB: The structure of data source does not conform to the destination table: "
                      "the source has 1 column, the destination table 2.\n");
            ASSERT_EQ(a->rows.size(), 3u);
            EXPECT_EQ(a->rows[0][1], ole_variant("old"));
            EXPECT_EQ(a->rows[2][1], ole_variant("s2"));
            break;
        }
    }
}

namespace {

// A real duplicate-key error from the private MariaDB (code 0x400426).
sql_exception real_duplicate_key()
{
    auto& s = tabulon_test::mariadb_server::shared();
    st_mysql* h = sql_engine::instance().handle();
    if (::mysql_ping(h) != 0) {  // this engine's handle is not connected yet
        EXPECT_NE(::mysql_real_connect(h, s.host().c_str(), s.user().c_str(), s.password().c_str(),
                                       nullptr, s.port(), nullptr, 0),
                  nullptr);
        ::mysql_query(h, "CREATE DATABASE IF NOT EXISTS run_dupl");
        ::mysql_query(h, "CREATE TABLE IF NOT EXISTS run_dupl.k (id INT PRIMARY KEY)");
        ::mysql_query(h, "INSERT IGNORE INTO run_dupl.k VALUES(1)");
    }
    ::mysql_query(h, "INSERT INTO run_dupl.k VALUES(1)");
    return sql_exception(h);
}

struct dupl_outcome {
    std::string out;
    std::vector<std::string> statements;
    std::shared_ptr<tabulon_test::memory_table_data> table;
};

// Copies T (identity id, three rows) into an empty destination whose second
// append fails `failures` times with a duplicate-key error.
dupl_outcome copy_with_duplicates(int failures)
{
    run_env env("dupl");
    env.source->add_table("T")
        .column(0, "id", VT_I4, true, true)
        .index(udb_index("PK_T", true, true, {"id"}))
        .index(udb_index("UQ_T", true, false, {"id"}))
        .row({5})
        .row({6})
        .row({7});
    auto dest = std::make_unique<memory_database>("dest", udb_mode_new_tables);
    memory_database* d = dest.get();
    env.conv->set_dest_opener([&]() -> std::unique_ptr<udb_database> { return std::move(dest); });
    dupl_outcome outcome;
    // The first repair removes AUTO_INCREMENT, which is reported as a loss;
    // a third failure is a lost row as well.
    const int expected_status = tab_exit_with_losses;
    env.source->table("T")->on_read[0] = [&, failures]() mutable {
        if (auto t = d->table("T"); t && t->on_append.empty())
            t->on_append[1] = [failures]() mutable {
                if (failures-- > 0) throw real_duplicate_key();
            };
    };
    // Keep what the destination received before the run destroys it.
    env.source->table("T")->on_read[2] = [&] {
        outcome.statements = d->statements();
        outcome.table = d->table("T");
    };
    // Without NO_AUTO_VALUE_ON_ZERO: AUTO_INCREMENT goes first, the keys second.
    sql_engine::instance().set_version(0x03172C);
    testing::internal::CaptureStdout();
    EXPECT_EQ(env.run(), expected_status);
    outcome.out = testing::internal::GetCapturedStdout();
    return outcome;
}

}  // namespace

TEST(conversion_run_modes, duplicate_keys_are_repaired_twice_then_reported)
{
    const dupl_outcome once = copy_with_duplicates(1);
    const std::string removed =
        "Warning: Table 'T': AUTO_INCREMENT removed from column 'id' (rows collided on a unique key)\n";
    EXPECT_EQ(once.out, "Converting database srcdb (1 tables)\nConverting table T (3 records)\n" + removed);
    EXPECT_EQ(once.statements, (std::vector<std::string>{"ALTER TABLE `T` CHANGE `id` `id` INT NOT NULL"}));
    ASSERT_NE(once.table, nullptr);
    ASSERT_EQ(once.table->rows.size(), 3u);  // the refused row was written again
    EXPECT_EQ(once.table->rows[1][0], ole_variant(6));

    const dupl_outcome thrice = copy_with_duplicates(3);
    EXPECT_EQ(thrice.out,
              "Converting database srcdb (1 tables)\nConverting table T (3 records)\n" + removed +
              "Error:\nT, record #2: Duplicate field values being used for an unique index were found. "
              "See 'Troubleshooting' article of the product documentation for solution.\n");
    // Both keys hold the identity column, so the second repair changes no
    // index; the third failure is reported and the row after it is copied.
    EXPECT_EQ(thrice.statements, (std::vector<std::string>{"ALTER TABLE `T` CHANGE `id` `id` INT NOT NULL"}));
    ASSERT_NE(thrice.table, nullptr);
    ASSERT_EQ(thrice.table->rows.size(), 2u);
    EXPECT_EQ(thrice.table->rows[0][0], ole_variant(5));
    EXPECT_EQ(thrice.table->rows[1][0], ole_variant(7));

}
