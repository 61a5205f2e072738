// TABRUN writing the dump syntaxes of MySQL 3.23 to 4.0 (--dump_syntax=old
// and new): every CHECK constraint, foreign key and foreign-key action such a
// file cannot hold is said on the console, counted in the exit status and in
// the plan, and the file itself stays as those servers read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "agent/agent_msgs.h"
#include "agent/agent_test_util.h"
#include "support/tds_server.h"

namespace {

using strings = std::vector<std::string>;

std::string work_dir() { return tabrun_work_dir("older"); }

strings dump_args(const std::string& db, const std::string& syntax, const std::string& file, strings extra = {})
{
    strings args = tabrun_source_args(northwind_and_today_server(), db);
    args.insert(args.end(), {"--dest=" + file, "--dump", "--dump_syntax=" + syntax});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

tabulon_test::child_result tabrun(const strings& args) { return run_tabrun(args, work_dir() + "/hkcu.reg"); }

// The lines of `text` that start with `prefix`, without it, sorted.
strings lines_after(const std::string& text, const std::string& prefix)
{
    strings out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        const std::size_t lead = line.find_first_not_of(' ');
        if (lead != std::string::npos && line.compare(lead, prefix.size(), prefix) == 0)
            out.push_back(line.substr(lead + prefix.size()));
        at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(tabrun_older_syntax, northwind_says_each_key_and_check_the_file_cannot_hold_and_the_plan_counts_them)
{
    struct syntax_case {
        const char* syntax;
        std::size_t foreign_keys;  // Northwind's 13 keys, written by the new syntax
        std::string summary;
    };
    const syntax_case cases[] = {
        {"old", 13, "Conversion incomplete: 13 foreign keys, 8 other items did not arrive as in the source; the run "
                    "took T s.\n"},
        {"new", 0, "Conversion incomplete: 8 other items did not arrive as in the source; the run took T s.\n"},
    };
    for (const syntax_case& c : cases) {
        SCOPED_TRACE(c.syntax);
        const std::string file = work_dir() + "/northwind-" + c.syntax + ".sql";
        const auto run = tabrun(dump_args("Northwind", c.syntax, file));
        EXPECT_EQ(run.status, agent_exit_with_losses) << run.out << run.err;
        const std::string syntax = std::string("the ") + c.syntax + " dump syntax";
        EXPECT_EQ(count_of(run.out, "Note: The " + std::string(c.syntax) +
                                        " dump syntax is for MySQL 3.23 to 4.0: today's servers refuse its TYPE= "
                                        "clause (the modern syntax writes a dump they load)\n"),
                  1u)
            << run.out;
        // Every CHECK constraint of Northwind, and (old) every foreign key.
        const std::regex check("Warning: Table '[^']+': CHECK constraint 'CK_[A-Za-z_]+' \\(.+\\) not created: " +
                               syntax + " has no CHECK constraints \\(the modern syntax keeps them\\)\n");
        EXPECT_EQ(std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), check), std::sregex_iterator()),
                  8)
            << run.out;
        EXPECT_EQ(count_of(run.out, "Warning: Table 'Employees': CHECK constraint 'CK_Birthdate' (BirthDate < "
                                    "getdate()) not created: " + syntax),
                  1u);
        EXPECT_EQ(count_of(run.out, " not created: " + syntax + " has no foreign keys (the modern syntax keeps them)\n"),
                  c.foreign_keys)
            << run.out;
        if (c.foreign_keys > 0) {
            EXPECT_EQ(count_of(run.out, "Warning: Foreign key 'FK_Territories_Region' of table 'Territories' (to "
                                        "'Region') not created: "),
                      1u);
        }
        const std::string out = timeless(run.out);
        ASSERT_GE(out.size(), c.summary.size());
        EXPECT_EQ(out.substr(out.size() - c.summary.size()), c.summary);

        // The file is the one those servers read: no key the syntax has not,
        // no line of the reports.
        const std::string dump = read_file(file);
        EXPECT_EQ(count_of(dump, "FOREIGN KEY("), 13 - c.foreign_keys);
        EXPECT_EQ(count_of(dump, " CHECK ("), 0u);
        EXPECT_EQ(count_of(dump, "not created"), 0u);
        EXPECT_EQ(count_of(dump, ") TYPE=InnoDB;"), c.foreign_keys == 0 ? 13u : 0u);

        // The plan says the same, and counts it.
        const auto plan = tabrun(dump_args("Northwind", c.syntax, work_dir() + "/plan-" + c.syntax + ".sql", {"--plan"}));
        EXPECT_EQ(plan.status, 1) << plan.out << plan.err;
        EXPECT_EQ(lines_after(plan.out, "Warning: "), lines_after(run.out, "Warning: ")) << plan.out;
        EXPECT_EQ(lines_after(plan.out, "Note: "), lines_after(run.out, "Note: ")) << plan.out;
        const std::size_t left_out = 8 + c.foreign_keys;
        EXPECT_NE(plan.out.find(", " + std::to_string(left_out) + " changed or left out.\n"),
                  std::string::npos)
            << plan.out;
        EXPECT_FALSE(std::filesystem::exists(work_dir() + "/plan-" + c.syntax + ".sql"));
    }
}

TEST(tabrun_older_syntax, the_new_syntax_says_each_foreign_key_action_it_leaves_out)
{
    const std::string list = work_dir() + "/parent_child.txt";
    std::ofstream(list) << "Parent\nChild\n";
    const std::string file = work_dir() + "/today-new.sql";
    const auto run = tabrun(dump_args("Today", "new", file, {"--tab_file=" + list}));
    EXPECT_EQ(run.status, agent_exit_with_losses) << run.out << run.err;
    const std::string reason = " left out: the new dump syntax has no foreign-key actions (the modern syntax keeps them)";
    EXPECT_EQ(lines_after(run.out, "Warning: Foreign key '"),
              (strings{"FK_Child_Parent': ON DELETE CASCADE" + reason, "FK_Child_code': ON DELETE SET NULL" + reason,
                       "FK_Child_code': ON UPDATE CASCADE" + reason, "FK_Child_fallback': ON DELETE SET DEFAULT" + reason}))
        << run.out;
    // The keys themselves are written, without their actions.
    const std::string dump = read_file(file);
    EXPECT_EQ(count_of(dump, "FOREIGN KEY("), 4u);
    EXPECT_EQ(count_of(dump, " ON DELETE"), 0u);
}
