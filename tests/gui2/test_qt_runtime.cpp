// The Qt runtime check that takes the place of the common-controls check:
// version texts as numbers, and a runtime older than the build refused.
#include <gtest/gtest.h>

#include "GUI2/g_qtver.h"

TEST(QtRuntime, VersionTextsCompareWithTheBuildsVersion)
{
    struct row {
        const char* runtime;
        std::uint32_t built;
        bool ok;
    };
    const row rows[] = {
        {"6.4.2", 0x060402, true},   {"6.4.1", 0x060402, false}, {"6.10.0", 0x060402, true},
        {"6.3.9", 0x060402, false},  {"7.0.0", 0x060402, true},  {"5.15.2", 0x060402, false},
        {"6.4", 0x060400, true},     {"6.4", 0x060401, false},   {"", 0x060402, false},
        {"6.4.2-rc1", 0x060402, true},
    };
    for (const row& r : rows) EXPECT_EQ(qt_runtime_ok(r.runtime, r.built), r.ok) << r.runtime;
    EXPECT_EQ(qt_version_number("6.10.3"), 0x060A03u);
    EXPECT_EQ(qt_runtime_message(0x060402),
              "Incorrect version of the Qt runtime library. Qt 6.4.2\n"
              "or later is required to proceed with the application.");
}
