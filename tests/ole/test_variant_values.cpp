// ole_variant numeric conversions, copies, moves and assignment.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

#include "OLE/ole_var.h"

TEST(VariantNumbers, ToLongToDoubleToBoolByKind)
{
    struct number_case {
        const char* label;
        ole_variant value;
        std::int32_t as_long;
        double as_double;
        bool as_bool;
    };
    // Decimals round half to even for to_long (2.5 gives 2, 3.5 gives 4, -2.6 gives -3), and
    // to_bool follows the rounded long, so 0.4 is false. 3000000000 doesn't fit in 32 bits and
    // gives 0 and false. 64-bit integers keep their low 32 bits, so 0x100000005 gives 5 and the
    // unsigned maximum gives -1.
    const number_case cases[] = {
        {"empty", ole_variant(), 0, 0.0, false},
        {"null text as int", ole_variant::from_string("", VT_I4), 0, 0.0, false},
        {"short", ole_variant(static_cast<short>(-5)), -5, -5.0, true},
        {"bool true", ole_variant(true), -1, -1.0, true},
        {"bool false", ole_variant(false), 0, 0.0, false},
        {"raw bool 1", ole_variant::from_raw_bool(1), 1, 1.0, false},
        {"int", ole_variant(7), 7, 7.0, true},
        {"int zero", ole_variant(0), 0, 0.0, false},
        {"uint max", ole_variant(UINT_MAX), -1, 4294967295.0, true},
        {"double 2.9", ole_variant(2.9), 2, 2.9, true},
        {"double -2.9", ole_variant(-2.9), -2, -2.9, true},
        {"double zero", ole_variant(0.0), 0, 0.0, false},
        {"float half", ole_variant(0.5f), 0, 0.5, true},
        {"decimal 2.5 rounds to even", ole_variant(ole_decimal(false, 1, 25)), 2, 2.5, true},
        {"decimal 3.5 rounds to even", ole_variant(ole_decimal(false, 1, 35)), 4, 3.5, true},
        {"decimal -2.6", ole_variant(ole_decimal(true, 1, 26)), -3, -2.6, true},
        {"decimal 0.4", ole_variant(ole_decimal(false, 1, 4)), 0, 0.4, false},
        {"decimal beyond 32 bits", ole_variant(ole_decimal(false, 0, 3000000000u)), 0, 3e9, false},
        {"char", ole_variant(static_cast<signed char>(-3)), -3, -3.0, true},
        {"byte", ole_variant(static_cast<unsigned char>(255)), 255, 255.0, true},
        {"ushort", ole_variant(static_cast<unsigned short>(65535)), 65535, 65535.0, true},
        {"hyper low bits", ole_variant(static_cast<long long>(0x100000005LL)), 5, 4294967301.0, true},
        {"uhyper max", ole_variant(std::numeric_limits<std::uint64_t>::max()), -1,
         18446744073709551615.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value.to_long(), c.as_long);
        EXPECT_DOUBLE_EQ(c.value.to_double(), c.as_double);
        EXPECT_EQ(c.value.to_bool(), c.as_bool);
    }
}

// Currency converts only to double; asking for long or bool is an assertion.
TEST(VariantNumbers, CurrencyHasOnlyADoubleValue)
{
    const ole_variant cy = ole_variant::from_string("12.5", VT_CY);
    EXPECT_DOUBLE_EQ(cy.to_double(), 12.5);
    EXPECT_THROW((void)cy.to_long(), tk_mail_assertion);
    EXPECT_THROW((void)cy.to_bool(), tk_mail_assertion);
}

// Strings, dates and byte arrays have no numeric form, so all three conversions are assertions.
TEST(VariantNumbers, NonNumericKindsAreAssertions)
{
    ole_systemtime t;
    t.year = 2005;
    t.month = 1;
    t.day = 1;
    const ole_variant values[] = {ole_variant("12"), ole_variant(t),
                                  ole_variant(std::vector<std::uint8_t>{1})};
    for (const auto& v : values) {
        SCOPED_TRACE(v.vartype());
        EXPECT_THROW((void)v.to_long(), tk_mail_assertion);
        EXPECT_THROW((void)v.to_double(), tk_mail_assertion);
        EXPECT_THROW((void)v.to_bool(), tk_mail_assertion);
    }
}

TEST(VariantNumbers, LargestUnsignedHyperRendersBackAndIsMinusOneAsLong)
{
    // from_string must fill the unsigned 64-bit store. to_long of its all-ones bits is -1.
    const ole_variant v = ole_variant::from_string("18446744073709551615", VT_UI8);
    EXPECT_EQ(v.uhyper_store(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(v.to_string(), "18446744073709551615");
    EXPECT_EQ(v.to_long(), -1);
}

// Each copy, and each assignment over a string, must keep equality, the text and all three side
// stores: signed 64-bit, unsigned 64-bit and date.
TEST(VariantCopies, SideStoresAndContentSurviveCopyAndAssignment)
{
    ole_systemtime t;
    t.year = 2005;
    t.month = 1;
    t.day = 31;
    t.hour = 10;
    t.minute = 20;
    t.second = 30;
    t.milliseconds = 123;
    const ole_variant originals[] = {
        ole_variant(std::numeric_limits<std::int64_t>::min()),
        ole_variant(std::numeric_limits<std::uint64_t>::max()),
        ole_variant(t),
        ole_variant(std::string("a\0b", 3)),
        ole_variant(std::vector<std::uint8_t>{9, 8, 7}),
        ole_variant(ole_decimal(true, 10, 12345678901234567890u)),
        ole_variant(ole_currency{-99}),
        ole_variant(2.5f),
    };
    for (const auto& original : originals) {
        SCOPED_TRACE(original.vartype());
        const ole_variant copied(original);
        EXPECT_TRUE(copied == original);
        // Starting from a string makes the assignment replace a value of a different kind.
        ole_variant assigned("previous content");
        assigned = original;
        EXPECT_TRUE(assigned == original);
        EXPECT_EQ(assigned.to_string(), original.to_string());
        EXPECT_EQ(assigned.hyper_store(), original.hyper_store());
        EXPECT_EQ(assigned.uhyper_store(), original.uhyper_store());
        EXPECT_EQ(assigned.date_store(), original.date_store());
    }
    const ole_variant date(t);
    // A copied date variant keeps its milliseconds, which its printed text drops.
    EXPECT_EQ(ole_variant(date).date_store().milliseconds, 123);
}

// Writing through b's bytes must not reach a, and self-assignment must leave the content intact. A
// moved-from variant is VT_EMPTY after both move construction and move assignment.
TEST(VariantCopies, CopiesAreDeepAndMovesEmptyTheSource)
{
    ole_variant a(std::vector<std::uint8_t>{1, 2});
    ole_variant b = a;
    b.bytes()[0] = 0xFF;
    EXPECT_EQ(a.to_string(), "0x0102");
    EXPECT_EQ(b.to_string(), "0xFF02");

    ole_variant& self = a;
    a = self;
    EXPECT_EQ(a.to_string(), "0x0102");

    ole_variant moved(std::move(a));
    EXPECT_EQ(moved.to_string(), "0x0102");
    EXPECT_EQ(a.vartype(), VT_EMPTY);  // NOLINT(bugprone-use-after-move): documented state
    ole_variant target(5);
    target = std::move(moved);
    EXPECT_EQ(target.to_string(), "0x0102");
    EXPECT_EQ(moved.vartype(), VT_EMPTY);  // NOLINT(bugprone-use-after-move)
}

// Assigning a string over a 64-bit value must zero the 64-bit store. Calling bstr() on the later
// VT_I8 is an assertion.
TEST(VariantCopies, AssignmentOverAnotherKindLeavesNoStaleValue)
{
    ole_variant v(std::numeric_limits<std::int64_t>::max());
    v = ole_variant("x");
    EXPECT_EQ(v.hyper_store(), 0);
    v = ole_variant(static_cast<long long>(-1));
    EXPECT_EQ(v.to_string(), "-1");
    EXPECT_THROW((void)v.bstr(), tk_mail_assertion);
}

// Typed accessors assert on the wrong kind, and so does a null C string. Currency 1.25 is stored
// as 12500, the value times 10000. A default variant is null, but an empty string is not.
TEST(VariantAccess, TypedAccessChecksTheKind)
{
    const ole_variant i(3);
    EXPECT_THROW((void)i.bytes(), tk_mail_assertion);
    EXPECT_THROW((void)i.decimal(), tk_mail_assertion);
    EXPECT_THROW((void)i.currency(), tk_mail_assertion);
    EXPECT_THROW(ole_variant(static_cast<const char*>(nullptr)), tk_mail_assertion);
    EXPECT_EQ(ole_variant::from_string("1.25", VT_CY).currency().int64, 12500);
    EXPECT_TRUE(ole_variant().is_null());
    EXPECT_FALSE(ole_variant("").is_null());
}
