/*
 * Checks how KxVariant values of different kinds read as integers, as a bool and as text. A table
 * of rows feeds one parameterised test: each row builds a variant through its function, and the
 * test compares seven conversions of it with the expected values. The rule behind most rows is
 * that a number outside the target's range reads as 0 rather than wrapping or stopping at the
 * nearest limit. Two smaller groups of tests cover the words that read as true and the text form
 * of each sample value.
 */
#include <gtest/gtest.h>

#include <string>

#include "kxutil/KxVariant.h"

namespace {

// The rows fill these fields by position, so their order is tied to the braces in the table: {-5,
// 0, -5, 0, -5, 0, true} alternates the signed and unsigned result of each width.
struct Expected {
    int8_t i8;
    uint8_t u8;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    bool boolean;
};

struct ConvertCase {
    // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores, with no name used twice in the suite.
    const char* name;
    // A plain function pointer, so a row's lambda cannot capture anything. The variant is built
    // inside the test body, not while the table is being set up.
    KxVariant (*make)();
    Expected expected;
};

class KxVariantConversions : public ::testing::TestWithParam<ConvertCase> {};

// The reads share one variant, so a conversion that altered the value would upset the reads after
// it. EXPECT rather than ASSERT lets a single run show every conversion that is wrong for a row.
TEST_P(KxVariantConversions, GiveValueOrZero) {
    const ConvertCase& c = GetParam();
    KxVariant v = c.make();
    EXPECT_EQ(v.ToInt8(), c.expected.i8);
    EXPECT_EQ(v.ToUInt8(), c.expected.u8);
    EXPECT_EQ(v.ToInt32(), c.expected.i32);
    EXPECT_EQ(v.ToUInt32(), c.expected.u32);
    EXPECT_EQ(v.ToInt64(), c.expected.i64);
    EXPECT_EQ(v.ToUInt64(), c.expected.u64);
    EXPECT_EQ(v.ToBool(), c.expected.boolean);
}

// 9223372036854775808, one above INT64_MAX: the smallest value that fits uint64 but not int64, so
// ToInt64 has to give 0 for it.
constexpr uint64_t k2p63 = uint64_t{1} << 63;

KxVariant Text(const char* s) {
    return KxVariant(s);
}

// Many rows sit on the edge of a range. 255 is above INT8_MAX, so ToInt8 gives 0 while ToUInt8
// still gives 255; -129 is one below INT8_MIN, so only the int32 and int64 reads keep it. Truth
// differs by kind: the number -5 is true, but the text "-128" is false, since in the text rows the
// bool agrees with the uint64 result being non-zero. A float reads as 0 for every integer target,
// yet 3.5 is true. Text with anything after the digits counts as no number at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, KxVariantConversions,
    ::testing::Values(
        ConvertCase{"Int8Negative", [] { return KxVariant(int8_t{-5}); }, {-5, 0, -5, 0, -5, 0, true}},
        ConvertCase{"UInt8High", [] { return KxVariant(uint8_t{200}); }, {0, 200, 200, 200, 200, 200, true}},
        ConvertCase{"Int32Small", [] { return KxVariant(int32_t{100}); }, {100, 100, 100, 100, 100, 100, true}},
        ConvertCase{"Int32Byte", [] { return KxVariant(int32_t{255}); }, {0, 255, 255, 255, 255, 255, true}},
        ConvertCase{"Int32Negative", [] { return KxVariant(int32_t{-129}); }, {0, 0, -129, 0, -129, 0, true}},
        ConvertCase{"UInt32High", [] { return KxVariant(uint32_t{0x80000000u}); },
                    {0, 0, 0, 0x80000000u, 0x80000000, 0x80000000u, true}},
        ConvertCase{"Int64MinusOne", [] { return KxVariant(int64_t{-1}); }, {-1, 0, -1, 0, -1, 0, true}},
        ConvertCase{"Int64Wide", [] { return KxVariant(int64_t{0x100000000}); },
                    {0, 0, 0, 0, 0x100000000, 0x100000000, true}},
        ConvertCase{"UInt64Top", [] { return KxVariant(uint64_t{k2p63}); }, {0, 0, 0, 0, 0, k2p63, true}},
        ConvertCase{"UInt64Small", [] { return KxVariant(uint64_t{127}); }, {127, 127, 127, 127, 127, 127, true}},
        ConvertCase{"Zero", [] { return KxVariant(int32_t{0}); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"Float", [] { return KxVariant(3.5f); }, {0, 0, 0, 0, 0, 0, true}},
        ConvertCase{"FloatZero", [] { return KxVariant(0.0f); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"Null", [] { return KxVariant(); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"BoolTrue", [] { return KxVariant(true); }, {1, 1, 1, 1, 1, 1, true}},
        ConvertCase{"Array", [] { KxVariant v; v.MakeArray(); return v; }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"Dictionary", [] { KxVariant v; v.MakeDictionary(); return v; }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"Buffer", [] { KxVariant v; v.MakeBuffer(); return v; }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"Text127", [] { return Text("127"); }, {127, 127, 127, 127, 127, 127, true}},
        ConvertCase{"Text128", [] { return Text("128"); }, {0, 128, 128, 128, 128, 128, true}},
        ConvertCase{"TextMinus128", [] { return Text("-128"); }, {-128, 0, -128, 0, -128, 0, false}},
        ConvertCase{"TextMinus129", [] { return Text("-129"); }, {0, 0, -129, 0, -129, 0, false}},
        ConvertCase{"TextLetters", [] { return Text("abc"); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"TextTrailing", [] { return Text("12abc"); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"TextUInt32Max", [] { return Text("4294967295"); },
                    {0, 0, 0, 4294967295u, 4294967295, 4294967295u, true}},
        ConvertCase{"TextAboveUInt32", [] { return Text("4294967296"); },
                    {0, 0, 0, 0, 4294967296, 4294967296u, true}},
        ConvertCase{"Text2p63", [] { return Text("9223372036854775808"); }, {0, 0, 0, 0, 0, k2p63, true}},
        ConvertCase{"TextUInt64Max", [] { return Text("18446744073709551615"); },
                    {0, 0, 0, 0, 0, UINT64_MAX, true}},
        // Too large for 64 bits: uint64 saturates (and so reads as true); every
        // other target reads 2^63 or more as 0.
        ConvertCase{"TextOverflow", [] { return Text("18446744073709551616"); },
                    {0, 0, 0, 0, 0, UINT64_MAX, true}},
        ConvertCase{"TextFarOverflow", [] { return Text("99999999999999999999999"); },
                    {0, 0, 0, 0, 0, UINT64_MAX, true}},
        ConvertCase{"TextOverflowTrailing", [] { return Text("99999999999999999999999x"); },
                    {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"TextNegativeOverflow", [] { return Text("-9223372036854775809"); },
                    {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"TextLeadingSpace", [] { return Text("  42"); }, {42, 42, 42, 42, 42, 42, true}},
        // A sign after white space is not read as a huge unsigned value.
        ConvertCase{"TextSpaceMinus", [] { return Text(" -1"); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"TextPlus", [] { return Text("+5"); }, {5, 5, 5, 5, 5, 5, true}},
        ConvertCase{"TextEmpty", [] { return Text(""); }, {0, 0, 0, 0, 0, 0, false}},
        ConvertCase{"StringWithoutObject", [] { KxVariant v(""); v.Release(); return v; },
                    {0, 0, 0, 0, 0, 0, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three spellings of each word count as true: lower case, upper case and a leading capital, so
// "yEs" fails. Other text is judged as a number: "5" is true, "00" is zero, and "-1", "12abc" and
// the empty text are false.
TEST(KxVariantToBool, Strings) {
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"yes", true},    {"YES", true},    {"Yes", true},  {"true", true}, {"True", true},
                 {"TRUE", true},   {"5", true},      {"yEs", false}, {"0", false},   {"-1", false},
                 {"12abc", false}, {"truex", false}, {"", false},    {"no", false},  {"00", false}};
    for (const Case& c : cases) {
        // The text is added to the message because a failure inside the loop would not otherwise
        // tell which entry caused it.
        EXPECT_EQ(KxVariant(c.text).ToBool(), c.value) << c.text;
    }
}

// The integer entries are the extremes of their types, where a formatter that went through a
// narrower or differently signed type would show a wrong number. Floats are expected with six
// decimals.
TEST(KxVariantToText, Formats) {
    struct Case {
        KxVariant value;
        const char* text;
    };
    // An array has no text form; like the null variant it has to give an empty text, not a null
    // pointer, which EXPECT_STREQ would tell apart from "".
    KxVariant array;
    array.MakeArray();
    Case cases[] = {{KxVariant(int8_t{-5}), "-5"},
                    {KxVariant(uint8_t{250}), "250"},
                    {KxVariant(int32_t{INT32_MIN}), "-2147483648"},
                    {KxVariant(uint32_t{UINT32_MAX}), "4294967295"},
                    {KxVariant(int64_t{INT64_MIN}), "-9223372036854775808"},
                    {KxVariant(uint64_t{UINT64_MAX}), "18446744073709551615"},
                    {KxVariant(1.5f), "1.500000"},
                    {KxVariant(true), "true"},
                    {KxVariant(false), "false"},
                    {KxVariant("text"), "text"},
                    {KxVariant(), ""},
                    {array, ""}};
    for (const Case& c : cases) {
        EXPECT_STREQ(c.value.ToText().Text(), c.text);
    }
}

// Written out with six decimals this value needs 39 digits, a point and 6 more digits, 46
// characters in all, so the conversion has to limit its output. Only the upper bound is pinned,
// not the text itself.
TEST(KxVariantToText, HugeFloatStaysWithinThirtyCharacters) {
    EXPECT_LE(KxVariant(3.0e38f).ToText().ByteLength(), 30u);
}

} // namespace
