// Exact decimal and currency numbers of the value layer (VT_DECIMAL, VT_CY).
// No binary floating point is involved in parsing or printing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

__extension__ typedef unsigned __int128 ole_uint128;

// Failure codes the platform's text conversions report (traced by callers).
inline constexpr std::uint32_t OLE_E_TYPEMISMATCH = 0x80020005u;  // not a number
inline constexpr std::uint32_t OLE_E_OVERFLOW = 0x8002000Au;      // out of range

// A signed decimal: sign, scale (digits after the point, 0 to 38) and an
// unsigned mantissa below 10^38, so every SQL Server decimal/numeric value up
// to precision 38 is held exactly. The scale is kept, so "1.50" prints "1.50".
class ole_decimal {
public:
    static constexpr int max_digits = 38;

    // Zero with scale 0.
    ole_decimal() noexcept = default;
    // The value (-1)^negative x mantissa / 10^scale. A scale above 38 or a
    // mantissa of 10^38 or more raises tk_mail_assertion.
    ole_decimal(bool negative, int scale, ole_uint128 mantissa);
    // The integer value with scale 0.
    static ole_decimal from_int64(std::int64_t value) noexcept;

    // Parses decimal text: optional blanks, optional sign, digits with at most
    // one '.', optional exponent (e/E, optional sign, digits), optional
    // blanks. Digits beyond 38 significant ones are rounded off the fraction
    // (half to even); a scale above 38 is rounded to 38. Returns nothing on a
    // syntax error (*hresult := OLE_E_TYPEMISMATCH) or when the integer part
    // needs more than 38 digits (*hresult := OLE_E_OVERFLOW).
    static std::optional<ole_decimal> parse(std::string_view text,
                                            std::uint32_t* hresult = nullptr);

    // Plain text: optional '-', digits, '.' and exactly `scale` fraction
    // digits when the scale is not 0; never an exponent or group separator.
    std::string to_string() const;
    // The nearest double (correctly rounded from the exact text).
    double to_double() const;
    // Rounded half to even to an integer; nothing when outside 32 bits.
    std::optional<std::int32_t> to_int32() const;

    bool negative() const noexcept { return m_negative; }
    int scale() const noexcept { return m_scale; }
    ole_uint128 mantissa() const noexcept { return m_mantissa; }
    bool is_zero() const noexcept { return m_mantissa == 0; }

    // Numeric equality: 1.5 equals 1.50.
    friend bool operator==(const ole_decimal& a, const ole_decimal& b) noexcept;

private:
    ole_uint128 m_mantissa = 0;
    std::uint8_t m_scale = 0;
    bool m_negative = false;
};

// A currency value: the amount x 10,000 in a signed 64-bit integer (CY).
struct ole_currency {
    std::int64_t int64 = 0;

    // Parses the same text as ole_decimal::parse and rounds it to 4 decimals
    // (half to even, as the platform's currency conversion does); nothing on a
    // syntax error or when the amount is outside the 64-bit range.
    static std::optional<ole_currency> parse(std::string_view text,
                                             std::uint32_t* hresult = nullptr);
    // Plain text with up to 4 decimals, trailing fraction zeros dropped:
    // 12.5, -0.0001, 3.
    std::string to_string() const;
    // The nearest double.
    double to_double() const;

    friend bool operator==(const ole_currency&, const ole_currency&) = default;
};
