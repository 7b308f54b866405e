/*
 * Tables pairs of variants with the result KxVariant::Compare must give, covering nulls, integers
 * of different width and sign, bools, floats, strings and arrays. One parameterised test builds
 * both sides of a case and compares them. The results do not form a full ordering: for several
 * mixed pairs -1 only means "not equal", so swapping the sides does not turn it into 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "kxutil/KxVariant.h"

namespace {

struct CompareCase {
    const char* name;
    // Functions and not values, so the variants are built when the case runs. The lambdas in the
    // table capture nothing, which lets them convert to these pointers.
    KxVariant (*a)();
    KxVariant (*b)();
    int32_t expected;
};

class KxVariantCompareCases : public ::testing::TestWithParam<CompareCase> {};

TEST_P(KxVariantCompareCases, Orders) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(KxVariant::Compare(c.a(), c.b()), c.expected);
}

// Gives up the string's content before returning, and the result must then compare equal to null.
KxVariant StringWithoutObject() {
    KxVariant v("x");
    v.Release();
    return v;
}

// Makes a new empty array on each call; even two empty arrays compare as -1.
KxVariant Array() {
    KxVariant v;
    v.MakeArray();
    return v;
}

// The smallest value that does not fit int64_t. Compared as signed it would turn negative and sort
// below -1, while the table expects it above INT64_MAX.
constexpr uint64_t k2p63 = uint64_t{1} << 63;

// A bool compares by truth, so true equals 7, yet true against 0 gives -1 and not 1. Text is
// converted to the integer's type when the integer comes first: "5" equals 5, and "300" does not
// fit int8_t and counts as 0. With the text first, "6" against 5 gives -1, the same as 5 against
// "6". A float against an integer is unequal even for 1.0 and 1. NaN is neither less nor greater,
// which leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, KxVariantCompareCases,
    ::testing::Values(
        CompareCase{"NullNull", [] { return KxVariant(); }, [] { return KxVariant(); }, 0},
        CompareCase{"NullAgainstStringWithoutObject", [] { return KxVariant(); },
                    StringWithoutObject, 0},
        CompareCase{"NullFirst", [] { return KxVariant(); }, [] { return KxVariant(int32_t{0}); },
                    -1},
        CompareCase{"NullSecond", [] { return KxVariant("a"); }, [] { return KxVariant(); }, 1},
        CompareCase{"Int32AgainstUInt8", [] { return KxVariant(int32_t{5}); },
                    [] { return KxVariant(uint8_t{5}); }, 0},
        CompareCase{"SignedOrder", [] { return KxVariant(int8_t{-3}); },
                    [] { return KxVariant(uint32_t{2}); }, -1},
        CompareCase{"SignedOrderReverse", [] { return KxVariant(uint32_t{2}); },
                    [] { return KxVariant(int8_t{-3}); }, 1},
        CompareCase{"UInt64TopWins", [] { return KxVariant(uint64_t{k2p63}); },
                    [] { return KxVariant(int64_t{-1}); }, 1},
        CompareCase{"UInt64TopWinsReverse", [] { return KxVariant(int64_t{-1}); },
                    [] { return KxVariant(uint64_t{k2p63}); }, -1},
        CompareCase{"UInt64TopAgainstInt64Max", [] { return KxVariant(uint64_t{k2p63}); },
                    [] { return KxVariant(int64_t{INT64_MAX}); }, 1},
        CompareCase{"TwoUInt64", [] { return KxVariant(uint64_t{UINT64_MAX}); },
                    [] { return KxVariant(uint64_t{k2p63}); }, 1},
        CompareCase{"BoolTrueAgainstSeven", [] { return KxVariant(true); },
                    [] { return KxVariant(int32_t{7}); }, 0},
        CompareCase{"BoolTrueAgainstZero", [] { return KxVariant(true); },
                    [] { return KxVariant(int32_t{0}); }, -1},
        CompareCase{"ZeroAgainstBoolFalse", [] { return KxVariant(int32_t{0}); },
                    [] { return KxVariant(false); }, 0},
        CompareCase{"BoolBool", [] { return KxVariant(false); }, [] { return KxVariant(true); },
                    -1},
        CompareCase{"Int32AgainstText", [] { return KxVariant(int32_t{5}); },
                    [] { return KxVariant("5"); }, 0},
        CompareCase{"Int32AgainstOtherText", [] { return KxVariant(int32_t{5}); },
                    [] { return KxVariant("6"); }, -1},
        CompareCase{"TextAgainstInt32", [] { return KxVariant("6"); },
                    [] { return KxVariant(int32_t{5}); }, -1},
        CompareCase{"Int8AgainstTextOutOfRange", [] { return KxVariant(int8_t{0}); },
                    [] { return KxVariant("300"); }, 0},
        CompareCase{"FloatAgainstInt", [] { return KxVariant(1.0f); },
                    [] { return KxVariant(int32_t{1}); }, -1},
        CompareCase{"FloatGreater", [] { return KxVariant(2.0f); }, [] { return KxVariant(1.0f); },
                    1},
        CompareCase{"FloatLess", [] { return KxVariant(1.0f); }, [] { return KxVariant(2.0f); },
                    -1},
        CompareCase{"FloatNaN", [] { return KxVariant(__builtin_nanf("")); },
                    [] { return KxVariant(1.0f); }, 0},
        CompareCase{"Strings", [] { return KxVariant("ab"); }, [] { return KxVariant("abc"); }, -1},
        CompareCase{"StringsEqual", [] { return KxVariant("Devices"); },
                    [] { return KxVariant("Devices"); }, 0},
        CompareCase{"StringAgainstBool", [] { return KxVariant("true"); },
                    [] { return KxVariant(true); }, -1},
        CompareCase{"BoolAgainstString", [] { return KxVariant(true); },
                    [] { return KxVariant("true"); }, -1},
        CompareCase{"Arrays", Array, Array, -1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
