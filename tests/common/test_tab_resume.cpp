// The resumption state's pure parts: the key values written into the
// destination and read back, and which options may change.
#include <gtest/gtest.h>

#include "TK/tk_errco.h"
#include "common/tab_resume.h"

namespace {

TEST(tab_resume, key_values_come_back_exactly)
{
    // Strings keep every byte (a quote, a NUL, a colon, digits, UTF-8);
    // integers their value.
    const std::vector<ole_variant> values = {ole_variant(std::string("b'x:1\0z", 7)), ole_variant(-9223372036854775807LL),
                                             ole_variant(std::string()), ole_variant(42),
                                             ole_variant(std::string("\xC3\xA9t\xC3\xA9"))};
    const std::vector<ole_variant> back = tab_resume_decode(tab_resume_encode(values));
    ASSERT_EQ(back.size(), values.size());
    EXPECT_EQ(back[0].bstr(), std::string("b'x:1\0z", 7));
    EXPECT_EQ(back[1].to_string(), "-9223372036854775807");
    EXPECT_EQ(back[2].bstr(), "");
    EXPECT_EQ(back[3].to_string(), "42");
    EXPECT_EQ(back[4].bstr(), "\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(tab_resume_decode("").empty());
}

TEST(tab_resume, a_damaged_key_is_refused)
{
    for (const char* damaged : {"x1:a", "s5:ab", "s:a", "i2:1a", "s1a", "i0:", "s99999999999999999999:a"})
        EXPECT_THROW(tab_resume_decode(damaged), tk_exception) << damaged;
}

TEST(tab_resume, the_first_option_that_changed_is_named)
{
    const std::string run = "--src=a\n--mode=0\n--skip_idx=0\n";
    EXPECT_EQ(tab_resume_options_change(run, run), "");
    EXPECT_EQ(tab_resume_options_change(run, "--src=a\n--mode=1\n--skip_idx=0\n"), "--mode");
    EXPECT_EQ(tab_resume_options_change(run, "--src=a\n--mode=0\n"), "--skip_idx");
    EXPECT_EQ(tab_resume_options_change(run, run + "--tab_def=1\n"), "--tab_def");
}

}  // namespace
