/*
 * Pins down three levels of strictness in reading UTF-8. DecodeUtf8Char takes one sequence
 * leniently, keeps 16 bits of the value and reports the bytes used, with 0 for an invalid lead.
 * CountUtf8Chars and Utf8ToUtf16 go through a text until its end or an invalid lead, the latter
 * cutting its output to the capacity. Utf8ToUtf16Whole either converts the complete text or
 * refuses it, and builds surrogate pairs. Guard units behind the output show any write past the
 * capacity.
 */
#include "kxutil/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes; // decoded from a zero-terminated copy
    // Only 16 bits wide, so a character above U+FFFF is expected without its upper bits.
    uint16_t value;
    uint32_t length;
};

class DecodeUtf8CharCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8CharCases, DecodesOneSequence) {
    const DecodeCase& c = GetParam();
    std::vector<char> text(c.bytes.begin(), c.bytes.end());
    text.push_back(0);
    // No row expects 99, so a decoder that forgets to store the length cannot pass by chance.
    uint32_t length = 99;
    EXPECT_EQ(DecodeUtf8Char(text.data(), &length), c.value);
    EXPECT_EQ(length, c.length);
}

// F0 9F 98 80 encodes U+1F600, of which 0xF600 remains. A sequence cut by the zero yields the bits
// gathered so far: E2 alone gives 0x02, and E2 82 gives (0x02 << 6) + 0x02 = 0x82. In the last row
// the second byte is no continuation, and 'A' enters with its full value: (0x03 << 6) + 0x41 =
// 0x101. Its literal is split because "\xC3A" would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8CharCases,
    ::testing::Values(DecodeCase{"Ascii", "A", 0x41, 1}, DecodeCase{"Zero", std::string(), 0, 1},
                      DecodeCase{"TwoBytes", "\xC3\xA9", 0xE9, 2},
                      DecodeCase{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
                      DecodeCase{"FourBytesKeepsLow16Bits", "\xF0\x9F\x98\x80", 0xF600, 4},
                      DecodeCase{"FiveBytes", "\xF8\x88\x80\x80\x80", 0x0000, 5},
                      DecodeCase{"SixBytes", "\xFC\x80\x80\x80\x80\x81", 0x0001, 6},
                      DecodeCase{"ContinuationLead", "\x80", 0, 0}, DecodeCase{"FE", "\xFE", 0, 0},
                      DecodeCase{"FF", "\xFF", 0, 0},
                      DecodeCase{"CutByZeroAfterLead", "\xE2", 0x02, 1},
                      DecodeCase{"CutByZeroMidway", "\xE2\x82", 0x82, 2},
                      DecodeCase{"ContinuationNotChecked",
                                 "\xC3"
                                 "A",
                                 0x101, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller that may pass null has to set the length beforehand, as it stays untouched. The length
// pointer itself is optional.
TEST(DecodeUtf8Char, NullPointerLeavesLengthAlone) {
    uint32_t length = 7;
    EXPECT_EQ(DecodeUtf8Char(nullptr, &length), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(DecodeUtf8Char("x", nullptr), 'x');
}

// In the third text 'a' and the two-byte character count, then the stray 0x80 ends the count
// before 'b'. A sequence cut by the end still counts as one, hence 3 for "ab" followed by E2.
TEST(CountUtf8Chars, StopsAtZeroOrInvalidLead) {
    EXPECT_EQ(CountUtf8Chars(nullptr), 0u);
    EXPECT_EQ(CountUtf8Chars(""), 0u);
    EXPECT_EQ(CountUtf8Chars("a\xC3\xA9\x80"
                             "b"),
              2u);
    EXPECT_EQ(CountUtf8Chars("ab\xE2"), 3u);
    EXPECT_EQ(CountUtf8Chars("\xFF"
                             "abc"),
              0u);
}

struct ToUtf16Case {
    const char* name;
    std::string text;
    // Counts the terminator as well: with capacity 4, "abcdef" becomes "abc" and a zero.
    uint32_t capacity;
    std::u16string units;
};

class Utf8ToUtf16Cases : public ::testing::TestWithParam<ToUtf16Case> {};

TEST_P(Utf8ToUtf16Cases, ConvertsAndTerminates) {
    const ToUtf16Case& c = GetParam();
    // One unit longer than the capacity passed on, so that the last '#' can serve as the guard.
    std::vector<char16_t> out(c.capacity + 1, u'#');
    uint32_t written = Utf8ToUtf16(c.text.c_str(), out.data(), c.capacity);
    EXPECT_EQ(written, c.units.size());
    EXPECT_EQ(std::u16string(out.data(), written), c.units);
    EXPECT_EQ(out[written], 0);
    EXPECT_EQ(out[c.capacity], u'#'); // nothing written beyond capacity
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Cases,
    ::testing::Values(ToUtf16Case{"Path", "C:\\data", 16, u"C:\\data"},
                      ToUtf16Case{"Multibyte", "\xC3\xA9\xE2\x82\xAC", 8, u"\u00E9\u20AC"},
                      ToUtf16Case{"CutAtCapacity", "abcdef", 4, u"abc"},
                      ToUtf16Case{"StopsAtInvalidLead",
                                  "ab\xFF"
                                  "cd",
                                  8, u"ab"},
                      ToUtf16Case{"StopsAtStrayContinuation", "a\x80z", 8, u"a"},
                      ToUtf16Case{"CutSequenceIsLast", "a\xC3", 8, u"a\u0003"},
                      ToUtf16Case{"Empty", "", 1, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// With no room even for the terminator the output stays as it was, so it must not be read as a
// text afterwards.
TEST(Utf8ToUtf16, ZeroCapacityWritesNothing) {
    char16_t out = u'#';
    EXPECT_EQ(Utf8ToUtf16("abc", &out, 0), 0u);
    EXPECT_EQ(out, u'#');
}

struct WholeCase {
    const char* name;
    std::string text;
    // When false, the units of the row are not compared, since a refused text promises no
    // particular output.
    bool converts;
    std::u16string units;
};

class Utf8ToUtf16WholeCases : public ::testing::TestWithParam<WholeCase> {};

TEST_P(Utf8ToUtf16WholeCases, ConvertsWholeOrRefuses) {
    const WholeCase& c = GetParam();
    std::vector<char16_t> out(16, u'#');
    uint32_t written = 99;
    // The capacity of 8 is what the length rows are built around: seven units and the terminator
    // just fit. The vector is larger, so an overrun lands in guard units.
    ASSERT_EQ(Utf8ToUtf16Whole(c.text.c_str(), out.data(), 8, &written), c.converts);
    if (c.converts) {
        EXPECT_EQ(std::u16string(out.data(), written), c.units);
        EXPECT_EQ(out[written], 0);
    }
    EXPECT_EQ(out[8], u'#'); // nothing written beyond capacity
}

// U+1F600 less 0x10000 is 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 + 0x200, the pair
// D83D DE00. A pair needs two units: after "abcde" it ends at seven and fits, after "abcdef" it
// leaves no room for the terminator. F4 90 80 80 would be 0x110000, one above the last character.
// C0 80 is refused because a zero unit would end the result early.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16WholeCases,
    ::testing::Values(WholeCase{"Ascii", "a.txt", true, u"a.txt"},
                      WholeCase{"Empty", "", true, u""},
                      WholeCase{"Multibyte", "\xC3\xA9\xE2\x82\xAC", true, u"\u00E9\u20AC"},
                      WholeCase{"FourBytesBecomeAPair", "a\xF0\x9F\x98\x80.txt", true, u"a\U0001F600.txt"},
                      WholeCase{"HighestCharacter", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
                      // Each half of a pair on its own, as KxString writes UTF-16.
                      WholeCase{"SeparateHalvesStayAPair", "\xED\xA0\xBD\xED\xB8\x80", true, u"\U0001F600"},
                      WholeCase{"LoneHalfStays", "a\xED\xB8\x80", true, std::u16string(u"a") + char16_t(0xDE00)},
                      WholeCase{"FillsCapacity", "abcdefg", true, u"abcdefg"},
                      WholeCase{"PairFillsCapacity", "abcde\xF0\x9F\x98\x80", true, u"abcde\U0001F600"},
                      WholeCase{"OneUnitTooMany", "abcdefgh", false, u""},
                      WholeCase{"PairPastCapacity", "abcdef\xF0\x9F\x98\x80", false, u""},
                      WholeCase{"AboveTheLastCharacter", "\xF4\x90\x80\x80", false, u""},
                      WholeCase{"FiveBytes", "\xF8\x88\x80\x80\x80", false, u""},
                      WholeCase{"InvalidLead", "a\xFF", false, u""},
                      WholeCase{"StrayContinuation", "a\x80", false, u""},
                      WholeCase{"NotAContinuation", "\xC3" "A.txt", false, u""},
                      WholeCase{"CutByTheZero", "a\xE2\x82", false, u""},
                      WholeCase{"DecodesToZero", "\xC0\x80", false, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// Even the empty text needs one unit for its terminator, so capacity 0 is refused. The pointer for
// the count may be null.
TEST(Utf8ToUtf16Whole, NullOrZeroCapacityIsRefused) {
    char16_t out = u'#';
    EXPECT_FALSE(Utf8ToUtf16Whole(nullptr, &out, 1, nullptr));
    EXPECT_FALSE(Utf8ToUtf16Whole("", &out, 0, nullptr));
    EXPECT_EQ(out, u'#');
}

} // namespace
