// The option scanner: prefix matching in table order, free arguments, misuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TK/tk_cmdli.h"
#include "TK/tk_errco.h"

namespace {
const tk_cmdli_option k_table[] = {
    {1, "--dump"}, {2, "--tab_def"}, {3, "--tab_file="}, {4, "--src="}, {0, ""}};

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
    bool operator==(const seen&) const = default;
};

std::vector<seen> scan_all(argv_builder& a, int* free_count = nullptr)
{
    std::vector<seen> out;
    tk_cmdli scan(a.argc(), a.ptrs.data(), k_table);
    for (; scan.has_more(); scan.next()) out.push_back({scan.id(), scan.value()});
    if (free_count) *free_count = scan.free_count();
    return out;
}
}  // namespace

TEST(Cmdli, ClassifiesByFirstPrefixInTableOrder)
{
    struct row {
        const char* arg;
        int id;
        const char* value;
    };
    const row rows[] = {
        {"--tab_file=x", 3, "x"},
        {"--tab_defX", 2, "X"},     // a flag with extra characters is still the flag
        {"--dumpfile", 1, "file"},
        {"--src=", 4, ""},          // a value option may have an empty value
        {"--Dump", -1, "--Dump"},   // case-sensitive
        {"dest=db", -1, "dest=db"}, // free argument: the whole text
        {"", -1, ""},
    };
    for (const row& r : rows) {
        argv_builder a({r.arg});
        int free_count = 0;
        auto got = scan_all(a, &free_count);
        ASSERT_EQ(got.size(), 1u) << r.arg;
        EXPECT_EQ(got[0], (seen{r.id, r.value})) << r.arg;
        EXPECT_EQ(free_count, r.id == -1 ? 1 : 0) << r.arg;
    }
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
}

TEST(Cmdli, TwentyFreeArgumentsAreAcceptedTheTwentyFirstIsNot)
{
    std::vector<std::string> args(20, "free");
    argv_builder twenty(args);
    int free_count = 0;
    scan_all(twenty, &free_count);
    EXPECT_EQ(free_count, 20);

    args.push_back("one too many");
    argv_builder more(args);
    EXPECT_THROW(scan_all(more), tk_mail_assertion);
}
