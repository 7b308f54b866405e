/*
 * Feeds JSON text through a KxBuffer into ParseJson and checks the kind, text and count of the
 * KxVariant that comes out. A parameterised table covers single values, and the remaining tests
 * cover objects, arrays and scalars at the root, nesting depth, duplicate names and failed parses.
 * On failure the output must become an empty dictionary, whatever it held before. FromJsonValue is
 * also called directly with ready-made Json::Value objects.
 */
#include "kxutil/KxJson.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <string>

namespace {

using Kind = KxVariantKind;

// A failed Append is recorded as a test failure but does not stop the parse. The size leaves out
// the terminating zero, so the parser has to go by the buffer's length.
bool Parse(const std::string& text, KxVariant& out) {
    KxBuffer buffer;
    EXPECT_TRUE(buffer.Append(text.data(), text.size()));
    return ParseJson(buffer, out);
}

struct KindCase {
    const char* name;
    const char* json;
    Kind kind;
    const char* text; // ToText of the value
};

class JsonKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(JsonKinds, ValueBecomesVariantOfKind) {
    const KindCase& c = GetParam();
    KxVariant out;
    // Wraps the literal as a member, so that the case "1" is parsed as {"v": 1}.
    ASSERT_TRUE(Parse(std::string("{\"v\": ") + c.json + "}", out));
    KxVariant& v = out["v"];
    EXPECT_EQ(v.GetKind(), c.kind);
    EXPECT_STREQ(v.ToText().Text(), c.text);
}

// Whole numbers take Int32 if they fit, then UInt32, then Float32. 5000000000 happens to be exact
// as a float, while -2147483649 rounds to -2147483648 and 18446744073709551615 rounds up to
// 18446744073709551616. 1e300 is beyond the float range and becomes infinity. The name column
// becomes part of the test name, so it must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonKinds,
    ::testing::Values(KindCase{"Int", "1", Kind::Int32, "1"},
                      KindCase{"Negative", "-3", Kind::Int32, "-3"},
                      KindCase{"Int32Min", "-2147483648", Kind::Int32, "-2147483648"},
                      KindCase{"AboveInt32", "4000000000", Kind::UInt32, "4000000000"},
                      KindCase{"UInt32Max", "4294967295", Kind::UInt32, "4294967295"},
                      KindCase{"AboveUInt32", "5000000000", Kind::Float32, "5000000000.000000"},
                      KindCase{"BelowInt32", "-2147483649", Kind::Float32, "-2147483648.000000"},
                      KindCase{"HugeUnsigned", "18446744073709551615", Kind::Float32,
                               "18446744073709551616.000000"},
                      // 1e3 has no fraction, yet it is a real number in the text
                      KindCase{"Exponent", "1e3", Kind::Float32, "1000.000000"},
                      KindCase{"WholeReal", "2.0", Kind::Float32, "2.000000"},
                      KindCase{"Fraction", "2.5", Kind::Float32, "2.500000"},
                      KindCase{"TooLargeForFloat", "1e300", Kind::Float32, "inf"},
                      KindCase{"String", "\"amp\"", Kind::String, "amp"},
                      KindCase{"EmptyString", "\"\"", Kind::String, ""},
                      KindCase{"Utf8String", "\"\\u00e9\"", Kind::String, "\xC3\xA9"},
                      KindCase{"True", "true", Kind::Bool, "true"},
                      KindCase{"False", "false", Kind::Bool, "false"},
                      KindCase{"Null", "null", Kind::Null, ""},
                      KindCase{"Array", "[1, 2]", Kind::Array, ""},
                      KindCase{"Object", "{\"a\": 1}", Kind::Dictionary, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseJson, ObjectOfMixedMembers) {
    KxVariant out;
    ASSERT_TRUE(Parse(R"({"k1": 1, "k2": [true, "s", 2.5], "k3": null,
                          "k4": 4000000000, "k5": -3, "k6": 5000000000})",
                      out));
    ASSERT_EQ(out.GetKind(), Kind::Dictionary);
    EXPECT_EQ(out.Count(), 6u);
    EXPECT_EQ(out["k1"].GetKind(), Kind::Int32);
    EXPECT_EQ(out["k1"].ToInt32(), 1);
    KxVariant& k2 = out["k2"];
    ASSERT_EQ(k2.GetKind(), Kind::Array);
    ASSERT_EQ(k2.Count(), 3u);
    EXPECT_EQ(k2[0].GetKind(), Kind::Bool);
    EXPECT_EQ(k2[1].GetKind(), Kind::String);
    EXPECT_EQ(k2[2].GetKind(), Kind::Float32);
    // 2.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(k2[2].AsFloat32(), 2.5f);
    EXPECT_EQ(out["k3"].GetKind(), Kind::Null);
    EXPECT_EQ(out["k4"].GetKind(), Kind::UInt32);
    EXPECT_EQ(out["k4"].ToUInt32(), 4000000000u);
    EXPECT_EQ(out["k5"].GetKind(), Kind::Int32);
    EXPECT_EQ(out["k5"].ToInt32(), -3);
    EXPECT_EQ(out["k6"].GetKind(), Kind::Float32);
    // Counted again after the lookups, since reading members that exist must not add entries.
    EXPECT_EQ(out.Count(), 6u);
}

TEST(ParseJson, DeviceConfigurationShape) {
    KxVariant out;
    // The text opens with a // comment, which the parser has to accept.
    ASSERT_TRUE(Parse(R"(// device table
        {"Devices": [{"ProductId": 41825, "Backend": "ConduixBackend"},
                     {"ProductId": "0xA362", "Backend": "Other"}]})",
                      out));
    KxVariant& devices = out["Devices"];
    ASSERT_EQ(devices.Count(), 2u);
    EXPECT_EQ(devices[0]["ProductId"].ToUInt32(), 41825u);
    EXPECT_STREQ(devices[0]["Backend"].AsString().Text(), "ConduixBackend");
    // The second id is text in hexadecimal. ToUInt32 does not convert that form, so it gives 0 and
    // not 41826.
    EXPECT_EQ(devices[1]["ProductId"].ToUInt32(), 0u);
}

TEST(ParseJson, ArrayAtRoot) {
    KxVariant out;
    ASSERT_TRUE(Parse("[1, \"a\", null]", out));
    ASSERT_EQ(out.GetKind(), Kind::Array);
    EXPECT_EQ(out.Count(), 3u);
    // A null element still takes a place in the array: it is counted and can be indexed.
    EXPECT_TRUE(out[2].IsNull());
}

TEST(ParseJson, ScalarAtRoot) {
    KxVariant out;
    EXPECT_TRUE(Parse("42", out));
    EXPECT_EQ(out.ToInt32(), 42);
    EXPECT_TRUE(Parse("null", out));
    EXPECT_TRUE(out.IsNull());
}

TEST(ParseJson, FailuresGiveFalseAndEmptyDictionary) {
    // 5000 levels is deeper than the reader accepts. The last case closes all its brackets, so it
    // can fail only for its depth and not for missing ends.
    const std::string nested(5000, '[');
    for (const std::string& text :
         {std::string(), std::string("{"), std::string("{\"a\": }"), std::string("[1,,2]"),
          std::string("\"unterminated"), std::string("[1 2]"), nested, std::string(5000, '{'),
          nested + std::string(5000, ']')}) {
        // Starts with a string, so a parse that left the output untouched would be noticed.
        KxVariant out("previous");
        EXPECT_FALSE(Parse(text, out)) << text.substr(0, 20);
        EXPECT_EQ(out.GetKind(), Kind::Dictionary);
        EXPECT_EQ(out.Count(), 0u);
    }
}

TEST(ParseJson, NestingWithinReaderLimitParses) {
    KxVariant out;
    // The counterpart of the 5000 levels that are refused: 500 balanced levels must still parse,
    // and the result must survive being copied.
    ASSERT_TRUE(Parse(std::string(500, '[') + std::string(500, ']'), out));
    KxVariant copy = out;
    EXPECT_EQ(KxVariant::Compare(copy, out), -1); // arrays do not compare equal
}

TEST(ParseJson, BufferWithoutDataReadsAsEmpty) {
    KxBuffer buffer;
    KxVariant out;
    // Nothing was ever appended to the buffer, and the outcome must match that of empty text.
    EXPECT_FALSE(ParseJson(buffer, out));
    EXPECT_EQ(out.GetKind(), Kind::Dictionary);
}

TEST(ParseJson, DuplicateMembersKeepOneEntry) {
    KxVariant out;
    ASSERT_TRUE(Parse(R"({"a": 1, "a": 2})", out));
    EXPECT_EQ(out.Count(), 1u);
    // The later member wins: the entry made for 1 ends up holding 2.
    EXPECT_EQ(out["a"].ToInt32(), 2);
}

TEST(FromJsonValue, ReportsNullAsSuccessAndReplacesPreviousValue) {
    KxVariant out("previous");
    // The return value tells success apart from the value itself, so a null that was converted
    // properly is not taken for a failure.
    EXPECT_TRUE(FromJsonValue(Json::Value(), out));
    EXPECT_TRUE(out.IsNull());
    // The number was built from a double, so it stays Float32 even though 1000 is whole.
    EXPECT_TRUE(FromJsonValue(Json::Value(1e3), out));
    EXPECT_EQ(out.GetKind(), Kind::Float32);
}

} // namespace
