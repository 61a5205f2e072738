// Small value builders shared by the tests of several layers (header only,
// so tests that do not link the test support library can use them too).
#pragma once

#include <cstdint>

#include "OLE/ole_systime.h"

namespace tabulon_test {

// A date/time value from its fields; zero fields stay zero.
inline ole_systemtime make_time(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    ole_systemtime t;
    t.year = static_cast<std::uint16_t>(y);
    t.month = static_cast<std::uint16_t>(mo);
    t.day = static_cast<std::uint16_t>(d);
    t.hour = static_cast<std::uint16_t>(h);
    t.minute = static_cast<std::uint16_t>(mi);
    t.second = static_cast<std::uint16_t>(s);
    t.milliseconds = static_cast<std::uint16_t>(ms);
    return t;
}

}  // namespace tabulon_test
