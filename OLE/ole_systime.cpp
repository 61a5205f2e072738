// Calendar arithmetic of the value layer: OLE Automation date serials.
#include "OLE/ole_systime.h"

namespace {

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

int ole_days_in_month(int year, int month)
{
    static constexpr int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap(year)) return 29;
    return k_days[month - 1];
}

std::optional<double> ole_systemtime_to_serial(const ole_systemtime& t)
{
    // The OLE Automation date covers the years 100 to 9999.
    if (t.year < 100 || t.year > 9999) return std::nullopt;
    if (t.day < 1 || t.day > ole_days_in_month(t.year, t.month)) return std::nullopt;
    if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.milliseconds > 999)
        return std::nullopt;
    const long days = days_from_civil(t.year, t.month, t.day) - days_from_civil(1899, 12, 30);
    const double fraction =
        ((t.hour * 60.0 + t.minute) * 60.0 + t.second + t.milliseconds / 1000.0) / 86400.0;
    // Before 1899-12-30 the fraction still counts forward from midnight, so it
    // adds to the magnitude of the negative day number.
    return days >= 0 ? days + fraction : days - fraction;
}
