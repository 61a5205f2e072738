// ole_guid_extractor: locating "guid {...}" and its 32 digits.
#include <gtest/gtest.h>

#include "OLE/ole_ptr.h"

TEST(GuidExtractor, FindsTheBracedGuidAfterTheWord)
{
    struct guid_case {
        const char* text;
        bool found;
        int position;
        const char* digits;
    };
    const guid_case cases[] = {
        {"{guid {6F9619FF-8B86-D011-B42D-00C04FC964FF}}", true, 6,
         "6F9619FF8B86D011B42D00C04FC964FF"},
        {"GUID {6F9619FF-8B86-D011-B42D-00C04FC964FF} xx", true, 5,
         "6F9619FF8B86D011B42D00C04FC964FF"},
        // Both words: the lower-case one decides where the search starts.
        {"{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA} GUID guid {6F9619FF-8B86-D011-B42D-00C04FC964FF}",
         true, 49, "6F9619FF8B86D011B42D00C04FC964FF"},
        // 38 characters without the word, and any text below 45 characters.
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false, -1, ""},
        {"guid {6F9619FF-8B86-D011-B42D-00C04FC964F}", false, -1, ""},
        {"no word here, only a long text {6F9619FF-8B86-D011-B42D-00C04FC964FF}", false, -1, ""},
        {"guid without any brace at all in this long text", false, -1, ""},
        // A brace at the very end: the groups are cut at the end of the text.
        {"guid ......................................{12", true, 43, "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ole_guid_extractor g(c.text);
        EXPECT_EQ(g.found(), c.found);
        EXPECT_EQ(g.position(), c.position);
        EXPECT_EQ(g.hex_digits(), c.digits);
    }
}
