// The verification's value rules: what the conversion writes and what the
// server gives back must come out as the same normal text exactly when the
// value arrived unchanged, and keys must order as both servers sort them.
#include <gtest/gtest.h>

#include <mysql.h>

#include "common/tab_verify.h"

namespace {

using opt = std::optional<std::string>;

// Each row pairs the text the conversion writes with the server's text for the same column class;
// same says whether their normal forms must be equal. For example, 0.5 and .5000 meet as decimals,
// while 10 and 1 must not.
TEST(tab_verify, written_and_read_back_forms_meet)
{
    struct row {
        verify_class cls;
        opt written;  // the conversion's literal, unquoted
        opt read;     // the server's text
        bool same;
    };
    // For real4, 0.1 meets 0.10000000149011612, the single-precision value widened to a double.
    // For text, trailing spaces count, and the empty string differs from NULL.
    const row rows[] = {
        {verify_class::decimal, "12.5", "12.5000", true},
        {verify_class::decimal, "-0.0000", "0", true},
        {verify_class::decimal, "0.5", ".5000", true},
        {verify_class::decimal, "12.5", "12.5001", false},
        {verify_class::decimal, "100", "100.0000", true},
        {verify_class::decimal, "10", "1", false},
        {verify_class::integer, "+7", "7", true},
        {verify_class::integer, "-7", "7", false},
        {verify_class::real8, "0.30000000000000004", "0.30000000000000004", true},
        {verify_class::real8, "1.7976931348623157e+308", "1.7976931348623157e308", true},
        {verify_class::real8, "0.3", "0.30000000000000004", false},
        {verify_class::real4, "16777216", "16777216", true},
        {verify_class::real4, "3.4028235e+38", "3.4028234663852886e38", true},
        {verify_class::real4, "0.1", "0.10000000149011612", true},
        {verify_class::real4, "0.1", "0.2", false},
        {verify_class::datetime, "2006-09-16", "2006-09-16 00:00:00", true},
        {verify_class::datetime, "2006-09-16 10:20:30.000", "2006-09-16 10:20:30", true},
        {verify_class::datetime, "2006-09-16 10:20:30.997", "2006-09-16 10:20:30.997000", true},
        {verify_class::datetime, "2006-09-16 10:20:30", "2006-09-16 10:20:31", false},
        {verify_class::date, "1996-07-04 00:00:00", "1996-07-04", true},
        {verify_class::time, "1899-12-30 10:20:30", "10:20:30", true},
        {verify_class::binary, "0x4a4b", "0x4A4B", true},
        {verify_class::binary, "0x4A4B", "0x4A4C", false},
        {verify_class::text, "abc  ", "abc", false},
        {verify_class::text, "", std::nullopt, false},
        {verify_class::text, std::nullopt, std::nullopt, true},
    };
    for (const row& r : rows) {
        // Only the normal forms are compared, never the raw strings; a failure prints NULL for an
        // absent value.
        EXPECT_EQ(verify_normal(r.cls, r.written) == verify_normal(r.cls, r.read), r.same)
            << r.written.value_or("NULL") << " / " << r.read.value_or("NULL");
    }
}

TEST(tab_verify, literals_give_back_their_text)
{
    // The bare word NULL gives no value, but the quoted 'NULL' gives the four-letter text.
    EXPECT_EQ(verify_unliteral("NULL"), std::nullopt);
    EXPECT_EQ(verify_unliteral("\"\""), std::string());
    EXPECT_EQ(verify_unliteral("'O\\'Brien'"), std::string("O'Brien"));
    // Backslash escapes are decoded, so \0 becomes a NUL byte; the length-8 constructor keeps that
    // byte in the expected string.
    EXPECT_EQ(verify_unliteral("'C:\\\\tmp\\0\\r'"), std::string("C:\\tmp\0\r", 8));
    EXPECT_EQ(verify_unliteral("'NULL'"), std::string("NULL"));
    // Unquoted numbers and hex literals come back exactly as written, case included.
    EXPECT_EQ(verify_unliteral("42"), std::string("42"));
    EXPECT_EQ(verify_unliteral("0x00FF"), std::string("0x00FF"));
}

TEST(tab_verify, keys_order_by_value_and_by_code_point)
{
    // Integers and decimals compare by value, so 9 sorts before 10 although text order would put
    // "10" first.
    EXPECT_LT(verify_compare(verify_class::integer, "9", "10"), 0);
    EXPECT_LT(verify_compare(verify_class::decimal, "-1.5", "0.25"), 0);
    EXPECT_EQ(verify_compare(verify_class::integer, "10", "10"), 0);
    // NULL sorts before the empty string, and text compares byte by byte, so uppercase Z comes
    // before lowercase a.
    EXPECT_LT(verify_compare(verify_class::text, std::nullopt, ""), 0);
    EXPECT_LT(verify_compare(verify_class::text, "Zebra", "apple"), 0);  // binary order
    EXPECT_LT(verify_compare(verify_class::text, "z", "\xC3\xA9"), 0);   // 'z' < U+00E9
    EXPECT_GT(verify_compare(verify_class::datetime, "2006-09-16 10:00:00", "2006-09-16 09:59:59"), 0);
}

TEST(tab_verify, server_column_types_fall_in_their_classes)
{
    // Only the three arguments decide the class: the same BLOB type is binary with 0x80|0x10 and
    // 63, but text with 0x10 and 45.
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_NEWDECIMAL, 0, 63), verify_class::decimal);
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_FLOAT, 0, 63), verify_class::real4);
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_LONGLONG, 0x20, 63), verify_class::integer);
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_BLOB, 0x80 | 0x10, 63), verify_class::binary);
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_BLOB, 0x10, 45), verify_class::text);
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_VAR_STRING, 0x80, 46), verify_class::text);  // utf8mb4_bin
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_STRING, 0x80, 63), verify_class::binary);    // BINARY(16)
    EXPECT_EQ(verify_class_of(MYSQL_TYPE_DATE, 0, 63), verify_class::date);
}

}  // namespace
