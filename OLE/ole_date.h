// ole_date: date and time text to a calendar value and back to the one text
// form the destination accepts (year-month-day, with hour:minute:second, or a
// pure time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "OLE/ole_systime.h"
#include "OLE/ole_var.h"

class ole_date {
public:
    // Date kinds (also the date detail of a column descriptor).
    static constexpr std::int32_t kind_invalid = 0;
    static constexpr std::int32_t kind_datetime = 1;
    static constexpr std::int32_t kind_date = 2;
    static constexpr std::int32_t kind_time = 3;

    // An invalid value (all fields zero).
    ole_date() noexcept = default;
    // Kind 1, then update_kind (milliseconds do not count).
    explicit ole_date(const ole_systemtime& time);
    // Parses the text (trimmed, 12-hour markers, every accepted form); the
    // result may be invalid. Never raises.
    explicit ole_date(std::string_view text);
    explicit ole_date(const char* text) : ole_date(std::string_view(text ? text : "")) {}
    explicit ole_date(const std::string& text) : ole_date(std::string_view(text)) {}
    // VT_DATE: the value's date (kind 1, then update_kind); VT_EMPTY and
    // VT_NULL: invalid; any other kind raises tk_mail_assertion.
    explicit ole_date(const ole_variant& value);

    // The parser without trimming or 12-hour handling: compact timestamps of
    // 14 and 8 digits, pure times, English month-name forms, then
    // year-month-day with '-', '/' or '.'. On failure the value is invalid.
    void import_from_string(std::string_view text);
    // Seconds and milliseconds from a seconds text such as "30.123"; a
    // fraction of half a second or more also adds one to the second, except
    // to second 59 (no second 60 is made). A null text raises
    // tk_mail_assertion.
    void set_seconds(const char* text);
    // Kind 3 when day, month and year are 0; kind 2 when hour, minute and
    // second are 0 and day, month and year are not; else unchanged.
    void update_kind() noexcept;

    // "YYYY-MM-DD hh:mm:ss", "YYYY-MM-DD" (date only, or a datetime at
    // midnight), "0000-00-00 hh:mm:ss" (time only), "" (invalid).
    // Milliseconds are never printed.
    std::string to_string() const;
    // The VT_DATE value of the fields, whatever the kind.
    ole_variant to_variant() const;

    std::int32_t kind() const noexcept { return m_kind; }
    bool is_valid() const noexcept { return m_kind != kind_invalid; }
    const ole_systemtime& time() const noexcept { return m_time; }

private:
    void parse_text(std::string_view text);
    bool import_canonical(std::string_view text);
    void clear() noexcept;

    std::int32_t m_kind = kind_invalid;
    ole_systemtime m_time{};
};
