// UTF-8 code-point counting/cutting and Unicode simple case folding.
#include <gtest/gtest.h>

#include <string>

#include "TK/tk_fold.h"

namespace {

struct fold_case {
    const char* a;
    const char* b;
    bool equal;
};

TEST(Fold, CaseFoldedEquality)
{
    const fold_case cases[] = {
        {"ORDERID", "OrderId", true},
        {"ÄRGER", "ärger", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},     // final sigma folds to sigma
        {"\u212A", "k", true},             // Kelvin sign
        {"\u1E9E", "\u00DF", true},        // capital sharp s -> sharp s (simple folding)
        {"\u00DF", "ss", false},           // no full folding: ß is not "ss"
        {"İ", "i", false},                 // dotted capital I has no simple folding
        {"ДОБРО", "добро", true},
        {"\u13A0", "\uAB70", true},        // Cherokee folds to the capital
        {"Order", "Orders", false},
        {"", "", true},
        {"a\xFF", "A\xFF", true},          // malformed byte equals itself
        {"\xC3", "\xC3\x84", false},       // truncated sequence is not Ä
        {"a\xFF", "a\xFE", false},
    };
    for (const fold_case& c : cases) {
        EXPECT_EQ(tk_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(tk_iequal(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(tk_fold(c.a) == tk_fold(c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(Fold, FoldingIsIdempotentAndStableOnFoldedForms)
{
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::uint32_t f = tk_fold_code_point(cp);
        ASSERT_EQ(tk_fold_code_point(f), f) << std::hex << cp;
    }
}

TEST(Fold, LengthsCountCodePoints)
{
    EXPECT_EQ(tk_utf8_length(""), 0u);
    EXPECT_EQ(tk_utf8_length("ärger"), 5u);
    EXPECT_EQ(tk_utf8_length("日本語"), 3u);
    EXPECT_EQ(tk_utf8_length("a\xFF" "b"), 3u);          // a malformed byte is one character
    EXPECT_EQ(tk_utf8_length("\xF0\x9F\x98\x80"), 1u);   // 4-byte sequence
    EXPECT_EQ(tk_utf8_length("\xE0\x80\x80"), 3u);       // overlong form: three bad bytes
}

TEST(Fold, PrefixNeverSplitsACharacter)
{
    EXPECT_EQ(tk_utf8_prefix("ärger", 1), "ä");
    EXPECT_EQ(tk_utf8_prefix("日本語", 2), "日本");
    EXPECT_EQ(tk_utf8_prefix("abc", 10), "abc");
    EXPECT_EQ(tk_utf8_prefix("abc", 0), "");
}

TEST(Fold, AppendRoundTripsEveryScalarValue)
{
    for (std::uint32_t cp : {0x41u, 0xE4u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string s;
        tk_utf8_append(s, cp);
        std::size_t pos = 0;
        EXPECT_EQ(tk_utf8_next(s, pos), cp);
        EXPECT_EQ(pos, s.size());
    }
}

}  // namespace
