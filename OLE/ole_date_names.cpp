// Month-name date texts (English names, locale independent).
#include "OLE/ole_date_names.h"

#include <array>
#include <vector>

namespace {

constexpr std::array<std::string_view, 12> k_months = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lowered(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = lower(c);
    return r;
}

// 1..12 for a full English month name or an abbreviation of at least three
// letters ("Jan", "Sept"), an optional final '.' allowed; 0 otherwise.
int month_number(std::string_view word)
{
    // The trailing '.' is stripped before the length test, so "Jan." counts as three letters, but
    // "Se." shrinks to "Se" and yields 0.
    if (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (word.size() < 3) return 0;
    const std::string w = lowered(word);
    // Each three-letter prefix belongs to one month only, so at most one name can match. A word
    // longer than a name, such as "januaryx", never matches, because substr then returns the whole
    // shorter name.
    for (std::size_t i = 0; i < k_months.size(); ++i)
        if (k_months[i].substr(0, w.size()) == w) return static_cast<int>(i) + 1;
    return 0;
}

bool all_digits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

int to_int(std::string_view s)
{
    // There is no overflow guard. Callers check lengths first, so at most four digits reach this.
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The seconds are kept as text, with any fraction, for example "30.123", so the caller can derive
// seconds and milliseconds itself.
struct clock_time {
    int hour = 0, minute = 0;
    std::string seconds_text;
};

// H:MI[:SS[.F...|:F...]]
std::optional<clock_time> parse_clock(std::string_view s)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits at every ':', so "10:20:30:123" gives four parts. An empty part, as in "10::30",
    // later fails all_digits.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ':') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    clock_time t;
    std::string_view fraction;
    std::string_view seconds;
    // The fraction comes either after a '.' in the third part or as a fourth part, never both:
    // "10:20:30.5:1" is rejected. "10:20:30." is accepted with an empty fraction, giving
    // seconds_text "30".
    if (parts.size() >= 3) {
        seconds = parts[2];
        const std::size_t dot = seconds.find('.');
        if (dot != std::string_view::npos) {
            if (parts.size() == 4) return std::nullopt;
            fraction = seconds.substr(dot + 1);
            seconds = seconds.substr(0, dot);
        } else if (parts.size() == 4) {
            fraction = parts[3];
        }
        if (seconds.size() > 2 || !all_digits(seconds)) return std::nullopt;
        if (!fraction.empty() && !all_digits(fraction)) return std::nullopt;
    }
    for (int i = 0; i < 2; ++i)
        if (parts[i].size() > 2 || !all_digits(parts[i])) return std::nullopt;
    t.hour = to_int(parts[0]);
    t.minute = to_int(parts[1]);
    if (!seconds.empty()) {
        t.seconds_text = std::string(seconds);
        if (!fraction.empty()) t.seconds_text += "." + std::string(fraction);
        // Only minutes and seconds are range-checked here. The hour limit depends on an AM/PM
        // marker, so the caller checks it.
        if (to_int(seconds) > 59) return std::nullopt;
    }
    if (t.minute > 59) return std::nullopt;
    return t;
}

}  // namespace

std::optional<ole_month_name_date> ole_parse_month_name_date(std::string_view text)
{
    // Tokens: words, numbers, one clock time (with ':'), one AM/PM marker.
    std::vector<std::string_view> numbers;
    std::optional<clock_time> clock;
    int marker = 0;  // 1 AM, 2 PM
    std::size_t i = 0;
    int month = 0;
    bool number_before_month = false;
    while (i < text.size()) {
        const char c = text[i];
        // Separators are skipped, so "1-Jan-2005" and "January 1, 2005" reduce to the same tokens.
        if (c == ' ' || c == ',' || c == '-' || c == '/' || c == '\t') {
            ++i;
            continue;
        }
        std::size_t j = i;
        if (is_digit(c)) {
            while (j < text.size() && (is_digit(text[j]) || text[j] == ':' || text[j] == '.')) ++j;
            const std::string_view tok = text.substr(i, j - i);
            if (tok.find(':') != std::string_view::npos) {
                // A clock is taken only after the month and both numbers: "Jan 1 2005 10:00"
                // passes, "10:00 Jan 1 2005" does not.
                if (clock || numbers.size() != 2 || month == 0) return std::nullopt;
                clock = parse_clock(tok);
                if (!clock) return std::nullopt;
            } else {
                if (!all_digits(tok) || clock || numbers.size() == 2) return std::nullopt;
                // Records forms such as "01 Jan 2005" or "2005 Jan 1", where a number precedes the
                // month.
                if (month == 0) number_before_month = true;
                numbers.push_back(tok);
            }
        } else if (is_alpha(c)) {
            while (j < text.size() && (is_alpha(text[j]) || text[j] == '.')) ++j;
            const std::string_view tok = text.substr(i, j - i);
            const std::string w = lowered(tok);
            // In "10:00AM" the digit token stops at 'A', so "AM" arrives as its own word. A marker
            // must follow the clock and may appear once.
            if (w == "am" || w == "pm") {
                if (!clock || marker != 0) return std::nullopt;
                marker = w == "am" ? 1 : 2;
            } else {
                // Only one month word is allowed, and it must come before any clock.
                if (month != 0 || clock) return std::nullopt;
                month = month_number(tok);
                if (month == 0) return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        i = j;
    }
    if (month == 0 || numbers.size() != 2) return std::nullopt;
    // Day first unless the first number is plainly the year ("2005 Jan 1").
    std::string_view day_text = numbers[0], year_text = numbers[1];
    // "2005 Jan 1" swaps, giving day "1" and year "2005". "01 Jan 2005" and "Jan 1 2005" keep the
    // first number as the day.
    if (number_before_month && numbers[0].size() >= 3) std::swap(day_text, year_text);
    if (day_text.size() > 2 || year_text.size() > 4) return std::nullopt;
    int year = to_int(year_text);
    // One- and two-digit years are windowed: "05" becomes 2005, "45" becomes 1945. A three-digit
    // year such as "205" stays 205.
    if (year_text.size() <= 2) year += year < 30 ? 2000 : 1900;
    const int day = to_int(day_text);
    // A year below 100 can come only from three or four digits such as "0099". The day must lie
    // between 1 and ole_days_in_month(year, month).
    if (year < 100 || day < 1 || day > ole_days_in_month(year, month)) return std::nullopt;

    ole_month_name_date r;
    r.time.year = static_cast<std::uint16_t>(year);
    r.time.month = static_cast<std::uint16_t>(month);
    r.time.day = static_cast<std::uint16_t>(day);
    if (clock) {
        int hour = clock->hour;
        // Trace: 12 AM gives 0, 1 PM gives 13, 12 PM stays 12. With a marker, hours 0 and 13 or
        // above are rejected. Without one, 0 to 23 is allowed.
        if (marker != 0) {
            if (hour < 1 || hour > 12) return std::nullopt;
            if (marker == 1 && hour == 12) hour = 0;
            if (marker == 2 && hour < 12) hour += 12;
        } else if (hour > 23) {
            return std::nullopt;
        }
        r.time.hour = static_cast<std::uint16_t>(hour);
        r.time.minute = static_cast<std::uint16_t>(clock->minute);
        // The seconds go back as text and are not placed into the time fields.
        r.seconds_text = clock->seconds_text;
    }
    return r;
}
