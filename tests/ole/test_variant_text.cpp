// ole_variant text conversions: every kind to text, text to every kind, round
// trips, embedded NUL bytes and the binary rendering cap.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

#include "OLE/ole_var.h"
#include "support/test_values.h"

namespace {

// One rendering row holds a label for the failure trace, the value, the kind it must report and
// its exact to_string text.
struct render_case {
    const char* label;
    ole_variant value;
    ole_vartype kind;
    std::string text;
};

using tabulon_test::make_time;

}  // namespace

// Reals render in exponent form with a three-digit exponent, six decimals for VT_R4 and fifteen
// for VT_R8. A bool renders "1" only for the value true stores, so from_raw_bool(1) renders "0".
// Currency drops trailing zeros, so 30000 units print as 3. Bytes print as 0x plus upper-case
// pairs, but an empty array prints nothing.
TEST(VariantToString, EveryKindRendersAsTheEngineExpects)
{
    const render_case cases[] = {
        {"empty", ole_variant(), VT_EMPTY, ""},
        {"bool true", ole_variant(true), VT_BOOL, "1"},
        {"bool false", ole_variant(false), VT_BOOL, "0"},
        {"raw bool 1 is not true", ole_variant::from_raw_bool(1), VT_BOOL, "0"},
        {"char", ole_variant(static_cast<char>(-5)), VT_I1, "-5"},
        {"signed char", ole_variant(static_cast<signed char>(-128)), VT_I1, "-128"},
        {"byte", ole_variant(static_cast<unsigned char>(200)), VT_UI1, "200"},
        {"short", ole_variant(static_cast<short>(-300)), VT_I2, "-300"},
        {"ushort", ole_variant(static_cast<unsigned short>(65535)), VT_UI2, "65535"},
        {"int min", ole_variant(INT_MIN), VT_I4, "-2147483648"},
        {"uint max", ole_variant(UINT_MAX), VT_UI4, "4294967295"},
        {"hyper min", ole_variant(std::numeric_limits<std::int64_t>::min()), VT_I8,
         "-9223372036854775808"},
        {"long long", ole_variant(-42LL), VT_I8, "-42"},
        {"uhyper max", ole_variant(std::numeric_limits<std::uint64_t>::max()), VT_UI8,
         "18446744073709551615"},
        {"float", ole_variant(0.25f), VT_R4, "2.500000e-001"},
        {"double", ole_variant(1.5), VT_R8, "1.500000000000000e+000"},
        {"double negative", ole_variant(-1234.5), VT_R8, "-1.234500000000000e+003"},
        {"double tiny", ole_variant(1e-300), VT_R8, "1.000000000000000e-300"},
        {"double zero", ole_variant(0.0), VT_R8, "0.000000000000000e+000"},
        {"string", ole_variant("O'Brien"), VT_BSTR, "O'Brien"},
        {"std::string", ole_variant(std::string("x")), VT_BSTR, "x"},
        {"date time", ole_variant(make_time(2005, 1, 31, 10, 20, 30, 123)), VT_DATE,
         "2005-01-31 10:20:30"},
        {"date only", ole_variant(make_time(2005, 1, 31, 0, 0, 0)), VT_DATE, "2005-01-31"},
        {"pure time", ole_variant(make_time(0, 0, 0, 22, 30, 15)), VT_DATE, "0000-00-00 22:30:15"},
        {"all-zero date", ole_variant(ole_systemtime{}), VT_DATE, "0000-00-00 00:00:00"},
        {"currency", ole_variant(ole_currency{125000}), VT_CY, "12.5"},
        {"currency negative", ole_variant(ole_currency{-1}), VT_CY, "-0.0001"},
        {"currency whole", ole_variant(ole_currency{30000}), VT_CY, "3"},
        {"decimal", ole_variant(ole_decimal(true, 2, 150)), VT_DECIMAL, "-1.50"},
        {"bytes", ole_variant(std::vector<std::uint8_t>{0x0A, 0xFF, 0x00}), VT_BYTE_ARRAY, "0x0AFF00"},
        {"empty bytes", ole_variant(std::vector<std::uint8_t>{}), VT_BYTE_ARRAY, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.vartype(), c.kind);
        EXPECT_EQ(c.value.to_string(), c.text);
    }
}

// Empty text gives VT_EMPTY for every requested kind except VT_BSTR, which keeps an empty string.
// Integer kinds read a leading number, stop at the first other character and give 0 when there is
// none. VT_I4 clamps, so 99999999999 gives 2147483647. Narrower and unsigned kinds keep the low
// bits: 70000 - 65536 = 4464 for VT_I2, 300 - 256 = 44 for VT_UI1, and -1 reads as 4294967295 for
// VT_UI4.
TEST(VariantFromString, TextToEveryKind)
{
    struct from_case {
        const char* text;
        ole_vartype requested;
        ole_vartype kind;
        const char* rendered;
    };
    // Reals and decimals accept a comma as the decimal point (3,5 gives 3.5), yet currency rejects
    // 1,234.5. Failures for currency, decimal, date and binary give VT_EMPTY, not zero. Bool
    // accepts TRUE and Yes, and any non-zero number is true. Binary text may carry 0x or 0X and
    // renders upper case. An odd digit count fails, and VT_BLOB requests report VT_BYTE_ARRAY.
    const from_case cases[] = {
        {"", VT_I4, VT_EMPTY, ""},
        {"", VT_DATE, VT_EMPTY, ""},
        {"", VT_BLOB, VT_EMPTY, ""},
        {"", VT_BSTR, VT_BSTR, ""},
        {"42", VT_I4, VT_I4, "42"},
        {"  -17xyz", VT_I4, VT_I4, "-17"},
        {"abc", VT_I4, VT_I4, "0"},
        {"99999999999", VT_I4, VT_I4, "2147483647"},
        {"70000", VT_I2, VT_I2, "4464"},
        {"-1", VT_I1, VT_I1, "-1"},
        {"300", VT_UI1, VT_UI1, "44"},
        {"65537", VT_UI2, VT_UI2, "1"},
        {"4294967295", VT_UI4, VT_UI4, "4294967295"},
        {"-1", VT_UI4, VT_UI4, "4294967295"},
        {"x", VT_UI4, VT_UI4, "0"},
        {"9223372036854775807", VT_I8, VT_I8, "9223372036854775807"},
        {"-9223372036854775808", VT_I8, VT_I8, "-9223372036854775808"},
        {"12abc", VT_I8, VT_I8, "12"},
        {"18446744073709551615", VT_UI8, VT_UI8, "18446744073709551615"},
        {"3,5", VT_R8, VT_R8, "3.500000000000000e+000"},
        {"0.25", VT_R4, VT_R4, "2.500000e-001"},
        {"  -1e3x", VT_R8, VT_R8, "-1.000000000000000e+003"},
        {"junk", VT_R8, VT_R8, "0.000000000000000e+000"},
        {"1,234.5", VT_CY, VT_EMPTY, ""},
        {"12.34567", VT_CY, VT_CY, "12.3457"},
        {"0.00005", VT_CY, VT_CY, "0"},
        {"0.00015", VT_CY, VT_CY, "0.0002"},
        {"-922337203685477.5808", VT_CY, VT_CY, "-922337203685477.5808"},
        {"922337203685477.5808", VT_CY, VT_EMPTY, ""},
        {"abc", VT_CY, VT_EMPTY, ""},
        {"1,50", VT_DECIMAL, VT_DECIMAL, "1.50"},
        {"1.2.3", VT_DECIMAL, VT_EMPTY, ""},
        {"1.5e3", VT_DECIMAL, VT_DECIMAL, "1500"},
        {"2005-01-31 10:20:30.123", VT_DATE, VT_DATE, "2005-01-31 10:20:30"},
        {"10:30:15 PM", VT_DATE, VT_DATE, "0000-00-00 22:30:15"},
        {"getdate()", VT_DATE, VT_EMPTY, ""},
        {"TRUE", VT_BOOL, VT_BOOL, "1"},
        {"Yes", VT_BOOL, VT_BOOL, "1"},
        {"No", VT_BOOL, VT_BOOL, "0"},
        {"false", VT_BOOL, VT_BOOL, "0"},
        {"2", VT_BOOL, VT_BOOL, "1"},
        {"abc", VT_BOOL, VT_BOOL, "0"},
        {"0x0A0b", VT_BLOB, VT_BYTE_ARRAY, "0x0A0B"},
        {"0X4a4B", VT_BYTE_ARRAY, VT_BYTE_ARRAY, "0x4A4B"},
        {"4A4B", VT_BLOB, VT_BYTE_ARRAY, "0x4A4B"},
        {"0A0", VT_BLOB, VT_EMPTY, ""},
        {"0x", VT_BLOB, VT_BYTE_ARRAY, ""},
        {"plain text", VT_BSTR, VT_BSTR, "plain text"},
    };
    for (const auto& c : cases) {
        // The requested kind goes into the trace as a number, since the same text repeats across
        // rows.
        SCOPED_TRACE(std::string(c.text) + " as kind " + std::to_string(c.requested));
        const ole_variant v = ole_variant::from_string(c.text, c.requested);
        EXPECT_EQ(v.vartype(), c.kind);
        EXPECT_EQ(v.to_string(), c.rendered);
    }
}

// 16777217 is 2^24 + 1, which a float cannot hold, so it reads as 16777216. 1e39 lies beyond any
// float and gives infinity, unlike the FLT_MAX text.
TEST(VariantFromString, RealTextGivesTheNearestFloatAndStaysFiniteAtTheLimit)
{
    struct real_case {
        const char* text;
        float value;
    };
    // The driver writes FLT_MAX as 3.40282347e+38, which reads above FLT_MAX
    // as a double; it is still the largest float, not infinity.
    const real_case cases[] = {
        {"3.40282347e+38", std::numeric_limits<float>::max()},
        {"-3.40282347e+38", -std::numeric_limits<float>::max()},
        {"1.17549435e-38", std::numeric_limits<float>::min()},
        {"16777217", 16777216.0f},
        {"12345678", 12345678.0f},
        {"1e39", std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases) {
        const ole_variant v = ole_variant::from_string(c.text, VT_R4);
        ASSERT_EQ(v.vartype(), VT_R4) << c.text;
        // Narrowing to float lets the result compare exactly against the float constants.
        EXPECT_EQ(static_cast<float>(v.to_double()), c.value) << c.text;
    }
}

TEST(VariantFromString, BinaryTextGivesOneBytePerPair)
{
    // Each pair of characters becomes one byte, so a bare 0x gives none and 00FF7f gives three.
    EXPECT_EQ(ole_variant::from_string("0x", VT_BLOB).bytes().size(), 0u);
    const ole_variant v = ole_variant::from_string("00FF7f", VT_BLOB);
    EXPECT_EQ(v.bytes(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F}));
    // A GUID's text form is not hexadecimal, but still one byte per pair.
    const ole_variant guid =
        ole_variant::from_string("{6F9619FF-8B86-D011-B42D-00C04FC964FF}", VT_BLOB);
    // 38 characters give 19 bytes, braces and dashes included.
    EXPECT_EQ(guid.bytes().size(), 19u);
}

// None of these kinds has a text conversion. The exception carries a fixed message, level 1 and
// code 0.
TEST(VariantFromString, UnsupportedKindThrowsTypeException)
{
    for (ole_vartype kind : {VT_EMPTY, VT_NULL, VT_DISPATCH, VT_ERROR, VT_VARIANT, VT_UNKNOWN}) {
        SCOPED_TRACE(kind);
        try {
            (void)ole_variant::from_string("1", kind);
            // Reached only if from_string returns instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const ole_type_exception& e) {
            EXPECT_STREQ(e.what(), "The operating type is not supported yet");
            EXPECT_EQ(e.level(), 1);
            EXPECT_EQ(e.code(), 0);
        }
    }
}

// Each value's rendered text must read back to an equal value with identical text. The rows cover
// the extremes of each integer and currency range and all three date forms.
TEST(VariantFromString, RenderedValuesReadBackUnchanged)
{
    const ole_variant values[] = {
        ole_variant(true),
        ole_variant(false),
        ole_variant(static_cast<signed char>(-128)),
        ole_variant(static_cast<unsigned char>(255)),
        ole_variant(static_cast<short>(-32768)),
        ole_variant(static_cast<unsigned short>(65535)),
        ole_variant(INT_MIN),
        ole_variant(UINT_MAX),
        ole_variant(std::numeric_limits<std::int64_t>::min()),
        ole_variant(std::numeric_limits<std::int64_t>::max()),
        ole_variant(std::numeric_limits<std::uint64_t>::max()),
        ole_variant(0.25f),
        ole_variant(-3.5),
        ole_variant(0.1),
        ole_variant(ole_currency{std::numeric_limits<std::int64_t>::min()}),
        ole_variant(ole_currency{std::numeric_limits<std::int64_t>::max()}),
        ole_variant(ole_currency{-125}),
        ole_variant(ole_decimal(false, 10, 12345)),
        ole_variant(make_time(2005, 12, 31, 23, 59, 58)),
        ole_variant(make_time(2005, 12, 31, 0, 0, 0)),
        ole_variant(make_time(0, 0, 0, 7, 8, 9)),
        ole_variant("text with 'quotes' and \\"),
        ole_variant(std::vector<std::uint8_t>{0x00, 0x10, 0xAB}),
    };
    for (const auto& v : values) {
        const std::string text = v.to_string();
        SCOPED_TRACE(text + " kind " + std::to_string(v.vartype()));
        // Byte arrays are read back through VT_BLOB; every other kind requests itself.
        const ole_vartype requested = v.vartype() == VT_BYTE_ARRAY ? VT_BLOB : v.vartype();
        const ole_variant back = ole_variant::from_string(text, requested);
        EXPECT_TRUE(back == v);
        EXPECT_EQ(back.to_string(), text);
    }
}

// Five bytes with a NUL in the middle must survive construction, attach_string over an int,
// from_string and copying. A bstr() size of 5 shows nothing stops at the NUL.
TEST(VariantString, EmbeddedNulBytesAreKept)
{
    const std::string bytes("ab\0cd", 5);
    const ole_variant constructed(bytes);
    EXPECT_EQ(constructed.to_string(), bytes);
    EXPECT_EQ(constructed.bstr().size(), 5u);

    ole_variant attached(7);
    attached.attach_string(bytes);
    EXPECT_EQ(attached.vartype(), VT_BSTR);
    EXPECT_EQ(attached.to_string(), bytes);

    EXPECT_EQ(ole_variant::from_string(bytes, VT_BSTR).to_string(), bytes);
    const ole_variant copy = constructed;
    EXPECT_EQ(copy.to_string(), bytes);
}

// 400000 bytes exceed the cap, so only the first 327680 are rendered: the 0x prefix plus two
// characters per kept byte. Byte i holds i * 7 modulo 256, so the text starts 00 then 07.
TEST(VariantBinary, RenderingIsCutAt327680Bytes)
{
    std::vector<std::uint8_t> big(400000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    const std::string text = ole_variant(big).to_string();
    ASSERT_EQ(text.size(), 2u + 2u * 327680u);
    EXPECT_EQ(text.substr(0, 6), "0x0007");
    char last[3];
    // The last pair must be byte 327679, the last one kept, in the renderer's upper-case form.
    std::snprintf(last, sizeof last, "%02X", big[327679]);
    EXPECT_EQ(text.substr(text.size() - 2), last);
}

// attach_binary replaces a string with a copy of the bytes, and allocate_safe_array(2) gives two
// zero bytes. The size-and-pointer constructor reads exactly that many characters.
TEST(VariantBinary, AttachCopiesAndNullPointerIsAnAssertion)
{
    const std::uint8_t raw[] = {1, 2, 3};
    ole_variant v("was a string");
    v.attach_binary(sizeof raw, raw);
    EXPECT_EQ(v.vartype(), VT_BYTE_ARRAY);
    EXPECT_EQ(v.to_string(), "0x010203");
    EXPECT_THROW(v.attach_binary(3, nullptr), tk_mail_assertion);
    v.allocate_safe_array(2);
    EXPECT_EQ(v.to_string(), "0x0000");
    EXPECT_EQ(ole_variant(std::size_t{2}, "\x4A\x4B").to_string(), "0x4A4B");
}

TEST(VariantKinds, QuotedKindsAreStringAndDateOnly)
{
    // Of kinds 0 to 79, only VT_BSTR and VT_DATE count as quoted. Byte arrays are not quoted
    // either, and both binary constants are pinned to fixed values.
    for (ole_vartype k = 0; k < 80; ++k) EXPECT_EQ(is_quoted_vartype(k), k == VT_BSTR || k == VT_DATE) << k;
    EXPECT_FALSE(is_quoted_vartype(VT_BYTE_ARRAY));
    EXPECT_EQ(VT_BYTE_ARRAY, 0x2011);
    EXPECT_EQ(VT_BLOB, 65);
}
