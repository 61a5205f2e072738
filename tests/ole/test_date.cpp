// ole_date: every accepted text form with its kind and printed form, the
// 12-hour markers, seconds rounding, SYSTEMTIME and variant construction.
#include <gtest/gtest.h>

#include "OLE/ole_date.h"
#include "support/test_values.h"

namespace {

using tabulon_test::make_time;

}  // namespace

// Each row gives the input text, the expected kind (0 none, 1 date and time, 2 date only, 3 time
// only, as the rows show), the to_string form and the milliseconds kept. Printing rounds the
// second by the milliseconds, so 30.997 prints as 31 while time().milliseconds stays 997. A second
// of 59 is not carried, so 23:59:59.997 still prints 59.
TEST(DateText, EveryFormGivesItsKindAndCanonicalText)
{
    struct date_case {
        const char* text;
        int kind;
        const char* printed;
        int milliseconds;
    };
    // With 12-hour markers, 12 PM stays 12, 12 AM becomes 0 and other PM hours gain 12, so 10 PM
    // gives 22. A two-digit year 99 reads as 1999. A zero time can drop from the print even for
    // kind 1, as "20050131000000" shows. Kind 0 rows cover a lone year, a marker with no time, a
    // day past the month end, a time without seconds and free text.
    const date_case cases[] = {
        // Provider text and the separator styles.
        {"2005-01-31 10:20:30.123", 1, "2005-01-31 10:20:30", 123},
        {"2005-01-31 00:00:00.000", 2, "2005-01-31", 0},
        {"2005-01-31", 2, "2005-01-31", 0},
        {"  2005-01-31  ", 2, "2005-01-31", 0},
        {"2005/01/31 10:20:30", 1, "2005-01-31 10:20:30", 0},
        {"2005.01.31 10:20:30", 1, "2005-01-31 10:20:30", 0},
        {"2005-01-31 10:20:30.997", 1, "2005-01-31 10:20:31", 997},
        // Day-first texts read year-first, then exchanged.
        {"31.12.2005", 2, "2005-12-31", 0},
        {"31-12-2005 08:00:00", 1, "2005-12-31 08:00:00", 0},
        // Compact timestamps.
        {"20050131102030", 1, "2005-01-31 10:20:30", 0},
        {"20050131000000", 1, "2005-01-31", 0},
        {"20050131", 2, "2005-01-31", 0},
        // Pure times and 12-hour markers.
        {"10:30:15", 3, "0000-00-00 10:30:15", 0},
        {"10:30:15 PM", 3, "0000-00-00 22:30:15", 0},
        {"10:30:15pm", 3, "0000-00-00 22:30:15", 0},
        {"10:30:15 AM", 3, "0000-00-00 10:30:15", 0},
        {"12:15:00 PM", 3, "0000-00-00 12:15:00", 0},
        {"12:15:00 AM", 3, "0000-00-00 00:15:00", 0},
        {"10:20:30.5", 3, "0000-00-00 10:20:31", 500},
        {"10:20:30.499", 3, "0000-00-00 10:20:30", 499},
        {"23:59:59.997", 3, "0000-00-00 23:59:59", 997},
        // Month-name forms SQL Server writes.
        {"Jan  1 2005 10:00AM", 1, "2005-01-01 10:00:00", 0},
        {"Jan  1 2005 10:00PM", 1, "2005-01-01 22:00:00", 0},
        {"Jan  1 2005 12:00AM", 2, "2005-01-01", 0},
        {"Jan  1 2005 12:30PM", 1, "2005-01-01 12:30:00", 0},
        {"Dec 31 2005 11:59:58:123PM", 1, "2005-12-31 23:59:58", 123},
        {"01 Jan 2005 10:20:30:123", 1, "2005-01-01 10:20:30", 123},
        {"January 1, 2005", 2, "2005-01-01", 0},
        {"1-Jan-2005", 2, "2005-01-01", 0},
        {"feb 29 2004", 2, "2004-02-29", 0},
        {"Sep 5 99 1:02:03", 1, "1999-09-05 01:02:03", 0},
        // Not dates.
        {"2005", 0, "", 0},
        {"12 PM", 0, "", 0},
        {"", 0, "", 0},
        {"Feb 30 2005", 0, "", 0},
        {"getdate()", 0, "", 0},
        {"hello world", 0, "", 0},
        {"10:20", 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ole_date d(c.text);
        EXPECT_EQ(d.kind(), c.kind);
        // is_valid must agree with kind, being true exactly when the kind is non-zero.
        EXPECT_EQ(d.is_valid(), c.kind != 0);
        EXPECT_EQ(d.to_string(), c.printed);
        EXPECT_EQ(d.time().milliseconds, c.milliseconds);
    }
}

TEST(DateText, InvalidTextLeavesAllFieldsZero)
{
    // An invalid parse leaves a zeroed SYSTEMTIME, so the variant renders the all-zero date-time
    // form rather than an empty string.
    const ole_date d("12 PM nonsense");
    EXPECT_FALSE(d.is_valid());
    EXPECT_EQ(d.time(), ole_systemtime{});
    EXPECT_EQ(d.to_variant().to_string(), "0000-00-00 00:00:00");
}

TEST(DateText, ImportFromStringHandlesMarkersOnlyInMonthNameForms)
{
    // One object is imported three times; each import replaces the previous result, and the last
    // one leaves it invalid.
    ole_date d;
    d.import_from_string("Jan 1 2005 10:00PM");
    EXPECT_EQ(d.to_string(), "2005-01-01 22:00:00");
    d.import_from_string("2005-01-31");
    EXPECT_EQ(d.kind(), ole_date::kind_date);
    d.import_from_string("no date");
    EXPECT_FALSE(d.is_valid());
}

// The first three fraction digits give milliseconds, so 7.0005 gives 0. A fraction of at least 500
// ms raises the second (30.5 gives 31) except at 59, where 59.9 stays 59. Unreadable text gives 0
// and 0.
TEST(DateSeconds, FractionGivesMillisecondsAndRoundsTheSecond)
{
    struct sec_case {
        const char* text;
        int second;
        int milliseconds;
    };
    const sec_case cases[] = {
        {"30.123", 30, 123}, {"30.5", 31, 500}, {"30", 30, 0},
        {"59.9", 59, 900},   {"7.0005", 7, 0},  {"x", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ole_date d;
        d.set_seconds(c.text);
        EXPECT_EQ(d.time().second, c.second);
        EXPECT_EQ(d.time().milliseconds, c.milliseconds);
    }
    ole_date d;
    // A null pointer is an assertion, not an empty value.
    EXPECT_THROW(d.set_seconds(nullptr), tk_mail_assertion);
}

// Zero year, month and day make kind 3 even when every field is zero. 1899-12-30 at midnight is
// kind 2 even with 999 ms. A zero month with a real year gives kind 1 yet prints no time.
TEST(DateSystemTime, KindFollowsTheFields)
{
    struct st_case {
        ole_systemtime time;
        int kind;
        const char* printed;
    };
    const st_case cases[] = {
        {make_time(1899, 12, 30, 0, 0, 0), 2, "1899-12-30"},
        {make_time(1899, 12, 30, 0, 0, 0, 999), 2, "1899-12-30"},
        {make_time(0, 0, 0, 10, 20, 30), 3, "0000-00-00 10:20:30"},
        {ole_systemtime{}, 3, "0000-00-00 00:00:00"},
        {make_time(2005, 1, 31, 10, 20, 30), 1, "2005-01-31 10:20:30"},
        {make_time(2005, 0, 31, 0, 0, 0), 1, "2005-00-31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const ole_date d(c.time);
        EXPECT_EQ(d.kind(), c.kind);
        EXPECT_EQ(d.to_string(), c.printed);
        const ole_variant v = d.to_variant();
        EXPECT_EQ(v.vartype(), VT_DATE);
        // The variant keeps the SYSTEMTIME fields exactly, milliseconds included, though the
        // printed text drops them.
        EXPECT_EQ(v.date_store(), c.time);
    }
}

TEST(DateVariant, OnlyDatesAndEmptyValuesConvert)
{
    const ole_variant date(make_time(2005, 1, 31, 0, 0, 0, 250));
    const ole_date d(date);
    EXPECT_EQ(d.kind(), ole_date::kind_date);
    EXPECT_EQ(d.time().milliseconds, 250);
    EXPECT_FALSE(ole_date(ole_variant()).is_valid());
    // Integer and string variants are assertions rather than invalid dates.
    EXPECT_THROW(ole_date(ole_variant(5)), tk_mail_assertion);
    EXPECT_THROW(ole_date(ole_variant("2005-01-31")), tk_mail_assertion);
}

// Serials count days from 1899-12-30 with the time as a fraction, so 1900-01-01 18:00 is 2 days
// plus 0.75. Before day zero the fraction keeps the day's sign: 1899-12-29 06:00 is day -1 plus
// 0.25, giving -1.25 and not -0.75.
TEST(DateSerial, OleDateNumbersOfKnownDays)
{
    EXPECT_DOUBLE_EQ(*ole_systemtime_to_serial(make_time(1899, 12, 30, 0, 0, 0)), 0.0);
    EXPECT_DOUBLE_EQ(*ole_systemtime_to_serial(make_time(1900, 1, 1, 18, 0, 0)), 2.75);
    EXPECT_DOUBLE_EQ(*ole_systemtime_to_serial(make_time(1899, 12, 29, 6, 0, 0)), -1.25);
    EXPECT_DOUBLE_EQ(*ole_systemtime_to_serial(make_time(2000, 1, 1, 0, 0, 0)), 36526.0);
    // All-zero fields, 29 February in a non-leap year and hour 24 give no serial.
    EXPECT_FALSE(ole_systemtime_to_serial(ole_systemtime{}));
    EXPECT_FALSE(ole_systemtime_to_serial(make_time(2005, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(ole_systemtime_to_serial(make_time(2005, 1, 1, 24, 0, 0)));
}
