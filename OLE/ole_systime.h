// Calendar time of the value layer: the fields of a Windows SYSTEMTIME and the
// conversion to an OLE Automation date serial.
#pragma once

#include <cstdint>
#include <optional>

// Year, month, day of week (not used), day, hour, minute, second and
// milliseconds, each 16-bit, as the value layer stores a date. All zero is the
// "no date" value; a date of all-zero year, month and day is a pure time.
struct ole_systemtime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day_of_week = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;

    friend bool operator==(const ole_systemtime&, const ole_systemtime&) = default;
};

// The OLE Automation date of a calendar time: days since 1899-12-30 with the
// time of day as fraction (negative before that day, the fraction counting
// forward from midnight as OLE does). Empty when the fields are no calendar
// date (month or day out of range, year above 9999, hour/minute/second out of
// range, milliseconds above 999): the SystemTimeToVariantTime failure.
std::optional<double> ole_systemtime_to_serial(const ole_systemtime& time);

// Days in the month of the given year of the proleptic Gregorian calendar
// (0 for a month outside 1 to 12).
int ole_days_in_month(int year, int month);
