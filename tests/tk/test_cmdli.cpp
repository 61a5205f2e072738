// The option scanner: exact names up to "=", arguments that break the table,
// free arguments, misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TK/tk_cmdli.h"
#include "TK/tk_errco.h"

namespace {
const tk_cmdli_option k_table[] = {
    {1, "--dump", false}, {2, "--tab_def", false}, {3, "--tab_file", true}, {4, "--src", true},
    {5, "--dump_syntax", true}};

struct argv_builder {
    std::vector<std::string> texts;
    std::vector<char*> ptrs;
    explicit argv_builder(std::vector<std::string> args) : texts(std::move(args))
    {
        texts.insert(texts.begin(), "prog");
        for (auto& t : texts) ptrs.push_back(t.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
};

struct seen {
    int id;
    std::string value;
    tk_cmdli_problem problem = tk_cmdli_problem::none;
    bool operator==(const seen&) const = default;
};

std::vector<seen> scan_all(argv_builder& a, int* free_count = nullptr)
{
    std::vector<seen> out;
    tk_cmdli scan(a.argc(), a.ptrs.data(), k_table);
    for (; scan.has_more(); scan.next()) out.push_back({scan.id(), scan.value(), scan.problem()});
    if (free_count) *free_count = scan.free_count();
    return out;
}

std::ostream& operator<<(std::ostream& os, const seen& s)
{
    return os << "{" << s.id << ", \"" << s.value << "\", " << static_cast<int>(s.problem) << "}";
}
}  // namespace

TEST(Cmdli, MatchesWholeNamesUpToTheEqualsSign)
{
    using P = tk_cmdli_problem;
    constexpr int bad = tk_cmdli::bad_id, free = tk_cmdli::free_id;
    struct row {
        const char* arg;
        seen expected;
    };
    const row rows[] = {
        {"--tab_file=x", {3, "x"}},
        {"--src=", {4, ""}},                        // a value option may have an empty value
        {"--src=a=b", {4, "a=b"}},                  // the first "=" ends the name
        {"--dump", {1, ""}},
        {"--dump_syntax=old", {5, "old"}},          // not the flag --dump
        {"--tab_defX", {bad, "--tab_defX", P::unknown}},  // no near neighbour
        {"--dumpfile", {bad, "--dumpfile", P::unknown}},
        {"--tab_defs", {bad, "--tab_defs", P::unknown}},
        {"--Dump", {bad, "--Dump", P::unknown}},    // case-sensitive
        {"--", {bad, "--", P::unknown}},
        {"--src", {bad, "--src", P::missing_value}},
        {"--dump=yes", {bad, "--dump=yes", P::unexpected_value}},
        {"--dump=", {bad, "--dump=", P::unexpected_value}},
        {"dest=db", {free, "dest=db"}},             // free argument: the whole text
        {"-dump", {free, "-dump"}},
        {"", {free, ""}},
    };
    for (const row& r : rows) {
        argv_builder a({r.arg});
        int free_count = 0;
        auto got = scan_all(a, &free_count);
        ASSERT_EQ(got.size(), 1u) << r.arg;
        EXPECT_EQ(got[0], r.expected) << r.arg;
        EXPECT_EQ(free_count, r.expected.id == free ? 1 : 0) << r.arg;
    }
}

// "--src db" as "--src=db", as the MySQL clients take it; an option after
// the name, or nothing, is no value.
TEST(Cmdli, AValueMayFollowAsTheNextArgument)
{
    using P = tk_cmdli_problem;
    constexpr int bad = tk_cmdli::bad_id;
    struct row {
        std::vector<const char*> args;
        std::vector<seen> expected;
    };
    const row rows[] = {
        {{"--src", "db", "--dump"}, {{4, "db"}, {1, ""}}},
        {{"--src", "-x", "two"}, {{4, "-x"}, {tk_cmdli::free_id, "two"}}},
        {{"--src", "--dump"}, {{bad, "--src", P::missing_value}, {1, ""}}},
        {{"--dump", "--src"}, {{1, ""}, {bad, "--src", P::missing_value}}},
        {{"--src", "", "--tab_file", "x"}, {{4, ""}, {3, "x"}}},
    };
    for (const row& r : rows) {
        argv_builder a(std::vector<std::string>(r.args.begin(), r.args.end()));
        EXPECT_EQ(scan_all(a), r.expected) << r.args[0] << " " << r.args[1];
    }
}

TEST(Cmdli, AnOptionMetAgainIsRepeated)
{
    using P = tk_cmdli_problem;
    argv_builder a({"--src=a", "--dump", "--src=a", "--dump", "--tab_file=x"});
    EXPECT_EQ(scan_all(a), (std::vector<seen>{{4, "a"},
                                              {1, ""},
                                              {tk_cmdli::bad_id, "--src=a", P::repeated},
                                              {tk_cmdli::bad_id, "--dump", P::repeated},
                                              {3, "x"}}));
}

TEST(Cmdli, WalksArgumentsInOrderAndKeepsFreeOnes)
{
    argv_builder a({"one", "--src=db", "two", "--dump"});
    tk_cmdli scan(a.argc(), a.ptrs.data(), k_table);
    std::vector<seen> got;
    for (; scan.has_more(); scan.next()) got.push_back({scan.id(), scan.value()});
    EXPECT_EQ(got, (std::vector<seen>{{-1, "one"}, {4, "db"}, {-1, "two"}, {1, ""}}));
    ASSERT_EQ(scan.free_count(), 2);
    EXPECT_STREQ(scan.free_arg(0), "one");
    EXPECT_STREQ(scan.free_arg(1), "two");
    EXPECT_EQ(scan.free_arg(1), a.ptrs[3]) << "values point into the caller's arguments";
}

TEST(Cmdli, ProgramNameOnlyHasNothingAndMisuseIsAnInternalError)
{
    argv_builder a({});
    tk_cmdli scan(a.argc(), a.ptrs.data(), k_table);
    EXPECT_FALSE(scan.has_more());
    EXPECT_EQ(scan.free_count(), 0);
    EXPECT_THROW(scan.next(), tk_mail_assertion);
    EXPECT_THROW(scan.id(), tk_mail_assertion);
    EXPECT_THROW(scan.value(), tk_mail_assertion);
    EXPECT_THROW(scan.free_arg(0), tk_mail_assertion);
}

TEST(Cmdli, ManyFreeArgumentsAreUserInputNotAnInternalError)
{
    std::vector<std::string> args(50, "free");
    argv_builder many(args);
    int free_count = 0;
    EXPECT_NO_THROW(scan_all(many, &free_count));
    EXPECT_EQ(free_count, 50);
}
