// Exact decimals (VT_DECIMAL) and currency (VT_CY): parsing, rounding, limits
// and exact round trips of SQL Server decimal(38,10) values.
#include <gtest/gtest.h>

#include "OLE/ole_dec.h"
#include "OLE/ole_var.h"

// Each text goes to a variant and back through to_string twice. Every pass must match character
// for character, trailing zeros and the ten-digit scale included.
TEST(Decimal, Decimal38_10RoundTripsExactly)
{
    // The last row has scale 9, so its coefficient is a 38-digit integer; it must still render
    // unchanged.
    const char* values[] = {
        "9999999999999999999999999999.9999999999",   // largest
        "-9999999999999999999999999999.9999999999",  // smallest
        "0.0000000001",
        "-0.0000000001",
        "0.0000000000",
        "1.0000000000",
        "1234567890123456789012345678.0123456789",
        "-5000000000000000000000000000.5000000000",
        "79228162514264337593543950335.000000000",  // beyond 96 bits
    };
    for (const char* text : values) {
        SCOPED_TRACE(text);
        const ole_variant v = ole_variant::from_string(text, VT_DECIMAL);
        ASSERT_EQ(v.vartype(), VT_DECIMAL);
        EXPECT_EQ(v.to_string(), text);
        EXPECT_EQ(ole_variant::from_string(v.to_string(), VT_DECIMAL).to_string(), text);
    }
    const ole_decimal largest = *ole_decimal::parse("9999999999999999999999999999.9999999999");
    EXPECT_EQ(largest.scale(), 10);
    EXPECT_FALSE(largest.negative());
    // Conversion to double is approximate: the largest value comes out as the nearest double,
    // 1e28.
    EXPECT_DOUBLE_EQ(largest.to_double(), 1e28);
}

// A number may carry a sign, spaces around it, a missing whole or fraction part, and an exponent
// that is folded into the scale (1.5e3 gives 1500, 15E-1 gives 1.5). Leading zeros drop, trailing
// fraction zeros stay, and a zero loses its minus sign.
TEST(Decimal, ParsingNormalisesRoundsAndRejects)
{
    struct parse_case {
        const char* text;
        const char* printed;  // nullptr: no number
        std::uint32_t hresult;
    };
    // Rounding at fraction digit 39 is half to even: ...678 followed by 5 keeps the even 8, while
    // ...679 followed by 5 raises the odd 9 to ...680. 1e-40 rounds to zero at scale 38. Overflow
    // comes from 39 integer digits, or from 38 nines plus .5, which rounds past the limit.
    const parse_case cases[] = {
        {" +7 ", "7", 0},
        {".5", "0.5", 0},
        {"5.", "5", 0},
        {"-0.00", "0.00", 0},
        {"007.10", "7.10", 0},
        {"1.5e3", "1500", 0},
        {"15E-1", "1.5", 0},
        {"-2.50e+1", "-25.0", 0},
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999", 0},
        // 39 fraction digits: rounded half to even to 38.
        {"0.123456789012345678901234567890123456785", "0.12345678901234567890123456789012345678", 0},
        {"0.123456789012345678901234567890123456795", "0.12345678901234567890123456789012345680", 0},
        // 39 significant digits: one fraction digit is given up.
        {"1234567890123456789012345678901234567.89", "1234567890123456789012345678901234567.9", 0},
        {"1e-40", "0.00000000000000000000000000000000000000", 0},
        {"123456789012345678901234567890123456789", nullptr, OLE_E_OVERFLOW},
        {"99999999999999999999999999999999999999.5", nullptr, OLE_E_OVERFLOW},
        {"1e38", nullptr, OLE_E_OVERFLOW},
        {"", nullptr, OLE_E_TYPEMISMATCH},
        {"-", nullptr, OLE_E_TYPEMISMATCH},
        {".", nullptr, OLE_E_TYPEMISMATCH},
        {"1e", nullptr, OLE_E_TYPEMISMATCH},
        {"1..2", nullptr, OLE_E_TYPEMISMATCH},
        {"1,5", nullptr, OLE_E_TYPEMISMATCH},
        {"1 2", nullptr, OLE_E_TYPEMISMATCH},
        {"abc", nullptr, OLE_E_TYPEMISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // hr starts at a value no case expects, so each case proves parse writes the code, 0 on
        // success.
        std::uint32_t hr = 12345;
        const auto d = ole_decimal::parse(c.text, &hr);
        EXPECT_EQ(hr, c.hresult);
        if (c.printed) {
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(d->to_string(), c.printed);
        } else {
            EXPECT_FALSE(d.has_value());
        }
    }
}

// Equality is numeric: scale and the sign of zero don't matter, but digits and sign do.
TEST(Decimal, EqualityIsNumeric)
{
    EXPECT_TRUE(*ole_decimal::parse("1.5") == *ole_decimal::parse("1.50"));
    EXPECT_TRUE(*ole_decimal::parse("0") == *ole_decimal::parse("-0.000"));
    EXPECT_FALSE(*ole_decimal::parse("1.5") == *ole_decimal::parse("-1.5"));
    EXPECT_FALSE(*ole_decimal::parse("1.5") == *ole_decimal::parse("1.05"));
    // Scale 39 is past the 38 fraction digits parsing allows, and the constructor asserts.
    EXPECT_THROW(ole_decimal(false, 39, 1), tk_mail_assertion);
    // INT64_MIN must keep its full magnitude, which a negated 64-bit value could not hold.
    EXPECT_EQ(ole_decimal::from_int64(INT64_MIN).to_string(), "-9223372036854775808");
    EXPECT_EQ(ole_decimal::from_int64(-7).to_int32(), -7);
}

// Currency holds the value times 10000 in a signed 64-bit integer, rounded half to even at the
// fourth decimal. 0.00005 is 0.5 units and gives 0; 0.00015 is 1.5 and gives 2; 0.000250001 is
// just over 2.5 and gives 3; -1.23455 is -12345.5 and gives -12346. The printed form drops
// trailing zeros, so 125000 prints as 12.5.
TEST(Currency, RoundsHalfToEvenAtFourDecimalsWithinSixtyFourBits)
{
    struct cy_case {
        const char* text;
        bool ok;
        std::int64_t scaled;
        const char* printed;
    };
    // At the top, ...58065 is ...806.5 units and rounds to the even INT64_MAX - 1. ...58075 rounds
    // to ...808, one past INT64_MAX, and fails.
    const cy_case cases[] = {
        {"12.5", true, 125000, "12.5"},
        {"-0", true, 0, "0"},
        {"9999999999.9999", true, 99999999999999, "9999999999.9999"},
        {"-12345678901234", true, -123456789012340000, "-12345678901234"},
        {"123456789012345", true, 1234567890123450000, "123456789012345"},
        {"0.00005", true, 0, "0"},
        {"0.00015", true, 2, "0.0002"},
        {"0.000250001", true, 3, "0.0003"},
        {"-1.23455", true, -12346, "-1.2346"},
        {"922337203685477.5807", true, INT64_MAX, "922337203685477.5807"},
        {"-922337203685477.5808", true, INT64_MIN, "-922337203685477.5808"},
        {"922337203685477.58065", true, INT64_MAX - 1, "922337203685477.5806"},
        {"922337203685477.58075", false, 0, nullptr},
        {"922337203685477.5808", false, 0, nullptr},
        {"1e30", false, 0, nullptr},
        {"1.234.5", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto cy = ole_currency::parse(c.text);
        ASSERT_EQ(cy.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(cy->int64, c.scaled);
        EXPECT_EQ(cy->to_string(), c.printed);
    }
}
