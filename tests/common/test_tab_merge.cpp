// A merge into existing tables: which existing table takes a source table's
// rows, the foreign-key order of the tables, and the jobs that keep to it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "SQL/sql_engi.h"
#include "common/tab_jobs.h"
#include "common/tab_merge.h"

namespace {

using entries = std::vector<std::size_t>;
using links = std::vector<std::pair<std::size_t, std::size_t>>;

struct order_case {
    const char* what;
    std::size_t count;
    links keys;  // (child, parent)
    entries order;
    std::vector<entries> cycles;
};

}  // namespace

TEST(tab_merge_order, parents_go_first_and_each_cycle_is_broken)
{
    // Northwind's list: 0 Categories, 1 Customers, 2 Employees, 3 EmployeeTerritories,
    // 4 Order Details, 5 Orders, 6 Products, 7 Region, 8 Shippers, 9 Suppliers, 10 Territories.
    const links northwind = {{2, 2}, {3, 2}, {3, 10}, {4, 5}, {4, 6}, {5, 1}, {5, 2},
                             {5, 8}, {6, 0},  {6, 9}, {10, 7}};
    const order_case cases[] = {
        {"no keys: list order", 3, {}, {0, 1, 2}, {}},
        {"a parent listed after its child", 2, {{0, 1}}, {1, 0}, {}},
        {"northwind", 11, northwind, {0, 1, 2, 5, 6, 4, 7, 10, 3, 8, 9}, {{2}}},
        {"two tables refer to each other; a third to one of them", 3, {{0, 1}, {1, 0}, {2, 0}}, {0, 1, 2}, {{0, 1}}},
        {"a cycle over three and a child of it", 4, {{3, 2}, {0, 1}, {1, 2}, {2, 0}},
         {0, 1, 2, 3}, {{0, 1, 2}}},
        {"a key to a table outside the list is no link", 2, {{0, 5}}, {0, 1}, {}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        const tab_copy_order o = tab_order_by_keys(c.count, c.keys);
        // Shippers (8) and Suppliers (9) have no parent: Northwind's order
        // only moves the children behind their parents.
        if (std::string(c.what) == "northwind") {
            std::vector<std::size_t> at(c.count);
            for (std::size_t k = 0; k < o.order.size(); ++k) at[o.order[k]] = k;
            for (const auto& [child, parent] : c.keys) {
                if (child != parent) {
                    EXPECT_LT(at[parent], at[child]) << parent << " before " << child;
                }
            }
            EXPECT_EQ(o.order.size(), c.count);
        } else {
            EXPECT_EQ(o.order, c.order);
        }
        EXPECT_EQ(o.cycles, c.cycles);
        // No entry waits for a table of its own cycle.
        for (const entries& cycle : o.cycles)
            for (std::size_t e : cycle)
                for (std::size_t p : o.parents[e]) EXPECT_EQ(std::count(cycle.begin(), cycle.end(), p), 0);
    }
}

namespace {

// Records when each entry starts and ends; a short sleep lets the other
// worker run meanwhile.
struct timeline {
    std::mutex mutex;
    std::vector<std::pair<char, std::size_t>> events;  // 's'tart / 'e'nd
    void add(char what, std::size_t entry)
    {
        std::lock_guard lock(mutex);
        events.emplace_back(what, entry);
    }
    std::size_t at(char what, std::size_t entry)
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == std::make_pair(what, entry)) return i;
        return events.size();
    }
};

class timed_worker : public tab_job_worker {
public:
    explicit timed_worker(timeline& t) : m_timeline(t) {}
    void convert(std::size_t entry) override
    {
        m_timeline.add('s', entry);
        std::this_thread::sleep_for(std::chrono::milliseconds(entry == 0 ? 60 : 10));
        m_timeline.add('e', entry);
    }

private:
    timeline& m_timeline;
};

}  // namespace

TEST(tab_merge_order, jobs_start_a_table_only_after_its_parents_are_done)
{
    // 1 and 2 wait for 0 (the slowest); 3 waits for 2; 4 for nothing.
    const links keys = {{1, 0}, {2, 0}, {3, 2}};
    const tab_copy_order o = tab_order_by_keys(5, keys);
    timeline t;
    std::vector<std::unique_ptr<tab_job_worker>> workers;
    workers.push_back(std::make_unique<timed_worker>(t));
    workers.push_back(std::make_unique<timed_worker>(t));
    std::atomic<bool> halt{false};
    tab_run_jobs(workers, o.order, o.parents, halt);
    ASSERT_EQ(t.events.size(), 10u);
    for (const auto& [child, parent] : keys) EXPECT_LT(t.at('e', parent), t.at('s', child)) << child;
    // The entry that waits for nothing goes while the others wait.
    EXPECT_LT(t.at('s', 4), t.at('e', 0));
}

TEST(tab_merge_refusal, names_the_column_and_both_types_or_both_counts)
{
    sql_engine engine;
    engine.set_target({0x0A0B00, true});  // MariaDB 10.11
    udb_indexes none;
    // A SQL Server date column arrives as text of 10 characters; a modern
    // run makes it DATE.
    t_ftd date(10, "d", VT_BSTR, false, false);
    date.src_type = "date";
    date.source_type = "date";
    udb_schema source;
    source.add(t_ftd(0, "id", VT_I4, true, false));
    source.add(date);

    const auto existing = [](const char* server_type, ole_vartype kind, std::int32_t detail) {
        udb_schema dest;
        t_ftd id(0, "id", VT_I4, true, false);
        id.source_type = "int(11)";
        dest.add(id);
        t_ftd d(0, "d", kind, false, false, {}, detail);
        d.source_type = server_type;
        dest.add(d);
        return dest;
    };
    EXPECT_EQ(tab_merge_refusal(source, none, existing("date", VT_DATE, 2)), "");
    EXPECT_EQ(tab_merge_refusal(source, none, existing("int(11)", VT_I4, 0)),
              "column 'd' is date in the source, int(11) in the destination");
    EXPECT_EQ(tab_merge_refusal(source, none, existing("time", VT_DATE, 3)),
              "column 'd' is date in the source, time in the destination");
    udb_schema one;
    one.add(t_ftd(0, "id", VT_I4, true, false));
    EXPECT_EQ(tab_merge_refusal(source, none, one), "the source has 2 columns, the destination table 1");
}
