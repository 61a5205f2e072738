// English month-name date texts, the forms SQL Server itself writes:
// "Jan  1 2005 10:00AM", "Jan 1 2005 10:20:30:123PM", "01 Jan 2005 10:20:30:123",
// "January 1, 2005", "1-Jan-2005". Independent of the process locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "OLE/ole_systime.h"

struct ole_month_name_date {
    ole_systemtime time;       // seconds and milliseconds left 0
    std::string seconds_text;  // "30.123" style, empty when absent
};

// Reads a month-name date with an optional time (H:MI[:SS[.FFF|:FFF]]) and
// optional AM/PM marker (12 AM is midnight). Nothing when the text is not of
// this form or names no real calendar day (years 100 to 9999; two-digit years
// 00-29 are 20xx, 30-99 are 19xx).
std::optional<ole_month_name_date> ole_parse_month_name_date(std::string_view text);
