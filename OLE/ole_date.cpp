// ole_date: parsing of date/time texts and the canonical text form.
#include "OLE/ole_date.h"

#include <cmath>
#include <cstdio>

#include "OLE/ole_date_names.h"
#include "OLE/ole_numtext.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"

namespace {

// The cast wraps modulo 65536: -1 becomes 65535.
std::uint16_t u16(int v) { return static_cast<std::uint16_t>(v); }

// False when the range runs past the end, so callers can test before number_at reads. A count of 0
// is true.
bool digits_at(std::string_view s, std::size_t at, std::size_t count) noexcept
{
    if (at + count > s.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Checks nothing, so digits_at must pass first. "2024" at 0 for 4 gives 2024.
int number_at(std::string_view s, std::size_t at, std::size_t count) noexcept
{
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

// The text form the SQL Server driver gives, "YYYY-MM-DD" or
// "YYYY-MM-DD hh:mm:ss" with an optional fraction, read without the general
// parser; the result is the one the general parser gives for that text.
bool ole_date::import_canonical(std::string_view text)
{
    // Only length 10 ("YYYY-MM-DD") or 19 and more can be canonical: a 15-character text falls to
    // the general parser.
    if (text.size() != 10 && text.size() < 19) return false;
    if (!digits_at(text, 0, 4) || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
        !digits_at(text, 8, 2))
        return false;
    if (text.size() == 10) {
        clear();
        m_time.year = u16(number_at(text, 0, 4));
        m_time.month = u16(number_at(text, 5, 2));
        m_time.day = u16(number_at(text, 8, 2));
        m_kind = kind_date;
        return true;
    }
    if (text[10] != ' ' || !digits_at(text, 11, 2) || text[13] != ':' || !digits_at(text, 14, 2) ||
        text[16] != ':' || !digits_at(text, 17, 2))
        return false;
    bool fraction_zero = true;
    if (text.size() > 19) {
        // After the seconds, only "." with 1 to 9 digits is accepted. Any other tail, such as "
        // AM", sends the text to the general parser.
        if (text[19] != '.' || text.size() == 20 || text.size() > 29 || !digits_at(text, 20, text.size() - 20))
            return false;
        for (std::size_t i = 20; i < text.size(); ++i) fraction_zero = fraction_zero && text[i] == '0';
    }
    clear();
    m_time.year = u16(number_at(text, 0, 4));
    m_time.month = u16(number_at(text, 5, 2));
    m_time.day = u16(number_at(text, 8, 2));
    m_time.hour = u16(number_at(text, 11, 2));
    m_time.minute = u16(number_at(text, 14, 2));
    m_kind = kind_datetime;
    // A fraction of zeros reads the second directly. Otherwise set_seconds gets "ss.fff…", so its
    // milliseconds and rounding apply: "30.5000000" gives second 31 and 500 ms.
    if (fraction_zero) {
        m_time.second = u16(number_at(text, 17, 2));
    } else {
        char seconds[16] = {};
        text.substr(17).copy(seconds, sizeof seconds - 1);
        set_seconds(seconds);
    }
    // A midnight datetime becomes a date: "2020-01-02 00:00:00" ends as kind_date.
    update_kind();
    return true;
}

ole_date::ole_date(const ole_systemtime& time) : m_kind(kind_datetime), m_time(time)
{
    tk_trace(1, "ole_date::ole_date(SYSTEMTIME)");
    update_kind();
}

ole_date::ole_date(std::string_view text)
{
    if (tk_trace_on()) tk_trace(1, "ole_date::ole_date('%s')", std::string(text).c_str());
    parse_text(text);
}

ole_date::ole_date(const ole_variant& value)
{
    tk_trace(1, "ole_date::ole_date(VARIANT, vt=%d)", static_cast<int>(value.vartype()));
    switch (value.vartype()) {
    case VT_DATE:
        // The value keeps its calendar fields (with milliseconds) itself, so
        // nothing is lost through a day-number conversion.
        m_time = value.date_store();
        m_kind = kind_datetime;
        update_kind();
        break;
    case VT_EMPTY:
    case VT_NULL: break;
    default:
        TK_FAIL("a date was made from a value of kind " +
                std::to_string(static_cast<int>(value.vartype())) + ", which holds no date");
    }
}

void ole_date::clear() noexcept
{
    m_kind = kind_invalid;
    m_time = ole_systemtime{};
}

void ole_date::parse_text(std::string_view text)
{
    // Canonical text takes the fast path. Otherwise the first marker found (tested in the order
    // AM, PM, am, pm) is cut off with everything after it.
    if (import_canonical(text)) return;
    clear();
    std::string buf = tk_trim(text);
    tk_trace(1, "After tk_trim: %s", buf.c_str());
    bool am_marker = false;
    for (const char* marker : {"AM", "PM", "am", "pm"}) {
        const std::size_t p = buf.find(marker);
        if (p != std::string::npos) {
            am_marker = marker[0] == 'A' || marker[0] == 'a';
            buf = tk_trim(std::string_view(buf).substr(0, p));
            break;
        }
    }
    tk_trace(1, "Again buf1=%s", buf.c_str());
    // Texts of 4 characters or fewer, once trimmed and stripped of a marker, are left invalid.
    if (buf.size() <= 4) {
        tk_trace(2, "Invalid date/time format: '%s'", buf.c_str());
        return;
    }
    import_from_string(buf);
    if (!is_valid()) return;
    // A day above 100 with a year below 100 means the year came last. "01/02/2020" reads as year
    // 1, day 2020 and becomes year 2020, month 2, day 1.
    if ((m_kind == kind_datetime || m_kind == kind_date) && m_time.day > 100 && m_time.year < 100)
        std::swap(m_time.day, m_time.year);
    // PM is looked for in the untrimmed text, so a lowercase or uppercase marker anywhere counts.
    // 12 PM stays 12. "2020-01-02 12:00:00 AM" becomes hour 0 and then, through update_kind, a
    // plain date.
    const bool pm = text.find("PM") != std::string_view::npos || text.find("pm") != std::string_view::npos;
    if (pm && m_time.hour < 12) {
        m_time.hour = u16(m_time.hour + 12);
    } else if (!pm && am_marker && m_time.hour == 12) {
        // 12 AM is the first hour of the day.
        m_time.hour = 0;
        update_kind();
    }
}

void ole_date::import_from_string(std::string_view text)
{
    tk_trace(1, "ole_date::import_from_string");
    // Attempts go in a fixed order: canonical, 14-digit timestamp, 8-digit date, h:m:s time,
    // month-name date, then the three separator formats. Each failed attempt clears, so no partial
    // fields carry over.
    if (import_canonical(text)) return;
    clear();
    const std::string s(text);
    const char* c = s.c_str();
    if (s.size() == 14) {
        tk_trace(1, "Trying timestamp format (1)...");
        int y, mo, d, h, mi, se;
        // "20200102030405" gives 2020-01-02 03:04:05.
        if (std::sscanf(c, "%4d%02d%02d%02d%02d%02d", &y, &mo, &d, &h, &mi, &se) == 6) {
            m_time.year = u16(y), m_time.month = u16(mo), m_time.day = u16(d);
            m_time.hour = u16(h), m_time.minute = u16(mi), m_time.second = u16(se);
            m_kind = kind_datetime;
            return;
        }
        clear();
    }
    if (s.size() == 8) {
        tk_trace(1, "Trying timestamp format (2)...");
        int y, mo, d;
        if (std::sscanf(c, "%4d%02d%02d", &y, &mo, &d) == 3) {
            m_time.year = u16(y), m_time.month = u16(mo), m_time.day = u16(d);
            m_kind = kind_date;
            return;
        }
        clear();
    }
    char seconds[64];
    {
        tk_trace(1, "Trying pure time format...");
        short h, mi;
        // "3:04:05.5" is a time with seconds text "05.5". A dated text fails here at its first
        // non-colon separator.
        if (std::sscanf(c, "%hd:%hd:%63s", &h, &mi, seconds) == 3) {
            m_time.hour = u16(h), m_time.minute = u16(mi);
            m_kind = kind_time;
            set_seconds(seconds);
            return;
        }
        clear();
    }
    if (const auto named = ole_parse_month_name_date(s)) {
        m_time = named->time;
        m_kind = kind_datetime;
        if (!named->seconds_text.empty()) set_seconds(named->seconds_text.c_str());
        update_kind();
        return;
    }
    static const char* const k_formats[] = {"%hd-%hd-%hd %hd:%hd:%63s", "%hd/%hd/%hd %hd:%hd:%63s",
                                            "%hd.%hd.%hd %hd:%hd:%63s"};
    for (int i = 0; i < 3; ++i) {
        tk_trace(1, "Trying datetime format #%d", i);
        short y, mo, d, h, mi;
        const int n = std::sscanf(c, k_formats[i], &y, &mo, &d, &h, &mi, seconds);
        // sscanf stops counting at the end of the text, so 3 means a date alone. The fields are
        // taken as year-month-day in written order. A count of 4 or 5 clears and tries the next
        // separator.
        if (n == 3) {
            m_time.year = u16(y), m_time.month = u16(mo), m_time.day = u16(d);
            m_kind = kind_date;
            return;
        }
        if (n == 6) {
            m_time.year = u16(y), m_time.month = u16(mo), m_time.day = u16(d);
            m_time.hour = u16(h), m_time.minute = u16(mi);
            m_kind = kind_datetime;
            set_seconds(seconds);
            update_kind();
            return;
        }
        clear();
    }
    tk_trace(2, "Invalid date/time format: '%s'", c);
}

void ole_date::set_seconds(const char* text)
{
    TK_ASSERT(text != nullptr);
    tk_trace(1, "Got row sec: '%s'", text);
    // A whole part outside the short/ushort range becomes second 0.
    const double x = ole_atof(text);
    const double whole = std::trunc(x);
    const int second = (whole > -32769.0 && whole < 65536.0) ? static_cast<int>(whole) : 0;
    m_time.second = u16(second);
    tk_trace(1, "Got sec: %d", second);
    // The fraction is read to the microsecond first, so that a text such as
    // 30.123 (0.12299999... as a double) gives 123 milliseconds.
    double micro = std::round((x - whole) * 1e6);
    // Catches a negative fraction ("-1.5" gives -0.5) and NaN, and treats both as no milliseconds.
    if (!(micro >= 0.0)) micro = 0.0;
    int msec = static_cast<int>(micro / 1000.0);
    // A fraction that rounds to a whole second (0.9999997 gives 1000000 µs, so 1000 ms) is held at
    // 999.
    if (msec > 999) msec = 999;
    m_time.milliseconds = u16(msec);
    tk_trace(1, "Got msec: %d", msec);
    // Half a second or more rounds the second up, except at 59: a second 60
    // is no time any destination accepts, and carrying into the minute could
    // change the day, so 59.5 and above stay at 59.
    if (msec >= 500 && m_time.second != 59) m_time.second = u16(m_time.second + 1);
}

void ole_date::update_kind() noexcept
{
    const ole_systemtime& t = m_time;
    // Only these two cases change the kind, and milliseconds are not looked at. An all-zero date
    // is a time. A full date at 00:00:00 is a date, even with 400 ms.
    if (t.day == 0 && t.month == 0 && t.year == 0)
        m_kind = kind_time;
    else if (t.hour == 0 && t.minute == 0 && t.second == 0 && t.day != 0 && t.month != 0 && t.year != 0)
        m_kind = kind_date;
}

// Milliseconds are never printed. A datetime at midnight prints its date only. A time at 03:04:05
// prints "0000-00-00 03:04:05". An invalid value gives "".
std::string ole_date::to_string() const
{
    tk_trace(1, "ole_date::to_string");
    const ole_systemtime& t = m_time;
    std::string out;
    const auto append_date = [&] {
        ole_append_padded(out, t.year, 4);
        out += '-';
        ole_append_padded(out, t.month, 2);
        out += '-';
        ole_append_padded(out, t.day, 2);
    };
    const auto append_time = [&] {
        ole_append_padded(out, t.hour, 2);
        out += ':';
        ole_append_padded(out, t.minute, 2);
        out += ':';
        ole_append_padded(out, t.second, 2);
    };
    switch (m_kind) {
    case kind_datetime:
        tk_trace(1, "printing datetime...");
        append_date();
        if (t.hour != 0 || t.minute != 0 || t.second != 0) {
            out += ' ';
            append_time();
        }
        return out;
    case kind_date:
        tk_trace(1, "printing date...");
        append_date();
        return out;
    case kind_time:
        tk_trace(1, "printing time...");
        out = "0000-00-00 ";
        append_time();
        return out;
    default: return out;
    }
}

ole_variant ole_date::to_variant() const
{
    tk_trace(1, "ole_date::to_variant");
    // The whole calendar record, milliseconds included, goes into the variant whatever the kind.
    return ole_variant(m_time);
}
