/*
 * Checks a string that holds UTF-8 in a record shared between copies, from construction and
 * comparison to growth, appending and moving. The tests tell three states apart: no record,
 * borrowed text with capacity 0, and a record with a capacity of its own. Writing to a shared
 * string must first give it a separate record, which the tests observe through SharesRecordWith,
 * Capacity and the text of the other copy. Code that writes through MutableBytes has to call
 * UpdateLengths afterwards, because the lengths are stored and not measured on reading.
 */
#include "kxutil/KxString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxutil/KxException.h"

namespace {

KxString Utf8(const char* text) {
    return KxString::FromUtf8(text);
}

std::vector<uint8_t> BytesOf(const KxString& s) {
    // Two char pointers cannot be elements of this vector, so the braces pick the range
    // constructor. The end comes from ByteLength and not from the terminating zero, so a wrong
    // length shows up in the bytes.
    return {s.Text(), s.Text() + s.ByteLength()};
}

struct Utf16Case {
    const char* name;
    std::u16string units;
    std::vector<uint8_t> bytes;
    uint32_t charCount;
};

class KxStringFromUtf16 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(KxStringFromUtf16, EncodesEachCodeUnit) {
    const Utf16Case& c = GetParam();
    // Only a pointer is passed, so the units are read up to the terminating zero.
    KxString s(c.units.c_str());
    EXPECT_EQ(BytesOf(s), c.bytes);
    EXPECT_EQ(s.ByteLength(), c.bytes.size());
    EXPECT_EQ(s.CharCount(), c.charCount);
}

// U+07FF is the last value that fits two bytes and U+0800 the first that needs three. Surrogates
// are not joined: U+1F600 is the units D83D and DE00, which become ED A0 BD and ED B8 80 and count
// as two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, KxStringFromUtf16,
    ::testing::Values(
        Utf16Case{"Ascii", u"abc", {'a', 'b', 'c'}, 3},
        Utf16Case{"TwoByte", u"\u00E9", {0xC3, 0xA9}, 1},
        Utf16Case{"Boundary7FF", u"\u07FF", {0xDF, 0xBF}, 1},
        Utf16Case{"Boundary800", u"\u0800", {0xE0, 0xA0, 0x80}, 1},
        Utf16Case{"Euro", u"\u20AC", {0xE2, 0x82, 0xAC}, 1},
        Utf16Case{"SurrogatePairStaysTwoSequences",
                  u"\U0001F600",
                  {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80},
                  2},
        Utf16Case{"LoneLowSurrogate", std::u16string(1, char16_t(0xDC00)), {0xED, 0xB0, 0x80}, 1},
        Utf16Case{"Mixed", u"a\u00E9\u20AC", {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Null and empty text both give a real record of length 0, unlike the default constructor, which
// makes none.
TEST(KxString, NullOrEmptyUtf16GivesEmptyRecordOfCapacity32) {
    for (const char16_t* text : {static_cast<const char16_t*>(nullptr), u""}) {
        KxString s(text);
        EXPECT_TRUE(s.HasRecord());
        EXPECT_EQ(s.ByteLength(), 0u);
        EXPECT_EQ(s.CharCount(), 0u);
        EXPECT_EQ(s.Capacity(), 32u);
        EXPECT_STREQ(s.Text(), "");
    }
}

TEST(KxString, WithoutRecordReadsAsEmpty) {
    KxString s;
    EXPECT_FALSE(s.HasRecord());
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.ByteLength(), 0u);
    EXPECT_EQ(s.CharCount(), 0u);
    EXPECT_EQ(s.CharAt(0), 0);
}

struct CompareCase {
    const char* a; // null: a string without a record
    const char* b;
    int32_t expected;
};

class KxStringCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(KxStringCompare, OrdersByCodePoint) {
    const CompareCase& c = GetParam();
    KxString a = c.a ? Utf8(c.a) : KxString();
    KxString b = c.b ? Utf8(c.b) : KxString();
    EXPECT_EQ(KxString::Compare(a, b), c.expected);
}

// A string without a record equals an empty one, and a prefix sorts before the longer text. The
// order is by decoded value, not by alphabet: U+00E9 (233) comes after "z" (122), and "B" (66)
// before "a" (97).
INSTANTIATE_TEST_SUITE_P(
    Cases, KxStringCompare,
    ::testing::Values(CompareCase{nullptr, "", 0}, CompareCase{"", nullptr, 0},
                      CompareCase{nullptr, nullptr, 0}, CompareCase{"a", "", 1},
                      CompareCase{"", "a", -1}, CompareCase{"ab", "abc", -1},
                      CompareCase{"abc", "ab", 1}, CompareCase{"abc", "abc", 0},
                      CompareCase{"\xC3\xA9", "z", 1}, CompareCase{"B", "a", -1},
                      // a cut sequence is the last character, decoded from what is there
                      CompareCase{"a\xC3", "a\xC3", 0},
                      // an invalid lead byte ends the text for the comparison
                      CompareCase{"a\x80z", "a", 0}, CompareCase{"a\x80z", "ab", -1}));

TEST(KxString, CopiesShareTheRecordAndAppendCopiesOnWrite) {
    KxString first = Utf8("path");
    KxString second = first;
    EXPECT_TRUE(second.SharesRecordWith(first));
    second.Append("\\file");
    EXPECT_STREQ(first.Text(), "path");
    EXPECT_STREQ(second.Text(), "path\\file");
    EXPECT_FALSE(second.SharesRecordWith(first));
}

TEST(KxString, AssignmentOfRecordlessSourceReleasesTarget) {
    KxString target = Utf8("x");
    target = KxString();
    EXPECT_FALSE(target.HasRecord());
    KxString& self = target;
    target = Utf8("y");
    // Source and target are the same object here, so letting go of the target's record first would
    // lose the text.
    target = self;
    EXPECT_STREQ(target.Text(), "y");
}

TEST(KxString, BorrowedTextIsCopiedOnCopy) {
    static const char kText[] = "static";
    KxString borrowed = KxString::Borrowed(kText);
    EXPECT_EQ(borrowed.Capacity(), 0u);
    // Borrowed text is not copied: the string points straight at the caller's array, which must
    // therefore outlive it.
    EXPECT_EQ(borrowed.Text(), kText);
    KxString copy = borrowed;
    EXPECT_NE(copy.Text(), kText);
    EXPECT_STREQ(copy.Text(), "static");
    EXPECT_EQ(copy.Capacity(), 32u);
    // The array is constant, so Append has to move the text into a record before it writes.
    borrowed.Append("!");
    EXPECT_STREQ(kText, "static");
    EXPECT_STREQ(borrowed.Text(), "static!");
}

// The sharer forces a new record, so the capacity follows from the request alone. Up to 1024 it is
// a power of two, such as 16 for 5 or 128 for 100; beyond that it is about half as much again,
// such as 3025 for 2000. Asking for 5 must still keep the ten characters, which fit in 16 with
// their zero.
TEST(KxString, ReserveOnSharedRecordUsesGrowthClasses) {
    struct Case {
        uint32_t n;
        uint32_t capacity;
    } cases[] = {{5, 16}, {20, 32}, {100, 128}, {1000, 1024}, {2000, 3025}, {20000, 30241}};
    for (const Case& c : cases) {
        KxString s = Utf8("0123456789");
        KxString sharer = s;
        s.Reserve(c.n);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.n;
        EXPECT_STREQ(s.Text(), "0123456789");
        EXPECT_EQ(s.CharCount(), 10u);
        EXPECT_STREQ(sharer.Text(), "0123456789");
    }
}

TEST(KxString, ReserveInPlaceWhenSoleOwnerWithRoom) {
    KxString s = Utf8("abc");
    const char* before = s.Text();
    s.Reserve(20);
    // Nobody shares the record and 20 fits in 32, so the text must stay where it is and pointers
    // to it remain good.
    EXPECT_EQ(s.Text(), before);
    EXPECT_EQ(s.Capacity(), 32u);
}

TEST(KxString, AllocateCapacityClasses) {
    // One byte is kept for the terminating zero: 31 still fits in 32, but 32 needs the next step,
    // 64. From 1024 on the capacity is no longer rounded to a power of two, so 1024 gives 1025.
    // The old text is dropped, hence the length of 0.
    struct Case {
        uint32_t n;
        uint32_t capacity;
    } cases[] = {{0, 32}, {31, 32}, {32, 64}, {127, 128}, {255, 256}, {1023, 1024}, {1024, 1025}};
    for (const Case& c : cases) {
        KxString s = Utf8("old");
        s.Allocate(c.n);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.n;
        EXPECT_EQ(s.ByteLength(), 0u);
    }
}

TEST(KxString, UpdateLengthsStopsAtStrayContinuationByte) {
    KxString s;
    s.Allocate(8);
    // The literal is split because "\x80b" would be read as one longer hexadecimal escape.
    std::memcpy(s.MutableBytes(),
                "a\xC3\xA9\x80"
                "b",
                5);
    s.UpdateLengths();
    // The byte length runs to the zero and takes in all five bytes, while the character count ends
    // at the stray 0x80, after "a" and U+00E9.
    EXPECT_EQ(s.ByteLength(), 5u);
    EXPECT_EQ(s.CharCount(), 2u);
}

TEST(KxString, UpdateLengthsTerminatesBytesWrittenWithoutZero) {
    KxString s;
    s.Allocate(1);
    // Overwrites the whole record, its last byte included, so no zero is left. UpdateLengths must
    // put one there, which makes the length 31 for a capacity of 32.
    std::memset(s.MutableBytes(), 'x', s.Capacity());
    s.UpdateLengths();
    EXPECT_EQ(s.ByteLength(), s.Capacity() - 1);
    EXPECT_EQ(s.Text()[s.ByteLength()], 0);
}

// Bytes written directly, then shared before their lengths were counted: the
// count goes to a record of the counting string's own.
TEST(KxString, UpdateLengthsNeverWritesASharedRecord) {
    KxString s;
    s.Allocate(8);
    std::memcpy(s.MutableBytes(), "abc", 3);
    KxString sharer = s;
    s.UpdateLengths();
    EXPECT_FALSE(s.SharesRecordWith(sharer));
    EXPECT_STREQ(s.Text(), "abc");
    EXPECT_EQ(s.ByteLength(), 3u);
    EXPECT_EQ(s.CharCount(), 3u);
    // The sharer keeps the old record, whose lengths were never counted, although its text can be
    // read up to the zero.
    EXPECT_EQ(sharer.ByteLength(), 0u);
    EXPECT_EQ(sharer.CharCount(), 0u);
    EXPECT_STREQ(sharer.Text(), "abc");
}

TEST(KxString, MutableBytesRefusedWhenShared) {
    KxString s = Utf8("x");
    KxString sharer = s;
    // Direct writing needs a sole owner; with a sharer the result is null, so callers must check
    // it.
    EXPECT_EQ(s.MutableBytes(), nullptr);
    EXPECT_EQ(KxString::Borrowed("b").MutableBytes(), nullptr);
}

TEST(KxString, CharAtIndexes) {
    // Indexes count characters, not bytes: index 2 is the sequence that starts at byte 3. An index
    // past the end gives 0, and so does one that lands on an invalid lead byte.
    KxString s = Utf8("a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(s.CharAt(0), u'a');
    EXPECT_EQ(s.CharAt(1), 0x00E9);
    EXPECT_EQ(s.CharAt(2), 0x20AC);
    EXPECT_EQ(s.CharAt(3), 0);
    EXPECT_EQ(Utf8("abc").CharAt(3), 0);
    EXPECT_EQ(Utf8("a\x80z").CharAt(1), 0);
}

TEST(KxString, AppendOwnTextSurvivesRegrowth) {
    std::string text(40, 'x');
    // Marks the start of each repeat, so a copy taken from the wrong offset would show.
    text[0] = 'a';
    KxString s = Utf8(text.c_str()); // capacity 64: the append must move the text
    ASSERT_EQ(s.Capacity(), 64u);
    // The argument points into the string's own record. 40 and 40 bytes do not fit in 64, so the
    // old record must stay alive until its text has been copied.
    s.Append(s.Text());
    EXPECT_EQ(std::string(s.Text()), text + text);
    s.Append(s);
    EXPECT_EQ(std::string(s.Text()), text + text + text + text);
}

TEST(KxString, AppendPathSeparatorAddsOneBackslash) {
    KxString s = Utf8("C:\\dir");
    s.AppendPathSeparator().Append("file");
    EXPECT_STREQ(s.Text(), "C:\\dir\\file");
}

TEST(KxString, ConcatenationConstruction) {
    KxString a = Utf8("Har");
    KxString b = Utf8("rowen");
    KxString joined(a, b);
    EXPECT_STREQ(joined.Text(), "Harrowen");
    EXPECT_STREQ(a.Text(), "Har");
}

TEST(KxString, IsDriveRoot) {
    struct Case {
        const char* text;
        bool root;
    } cases[] = {{"C:\\", true},   {"z:\\", true},  {"C:", false},
                 {"C:\\x", false}, {"1:\\", false}, {"CC\\", false},
                 {"", false},      {"C:/", false},  {"\xC3\xA9:\\", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsDriveRoot(Utf8(c.text)), c.root) << c.text;
    }
}

TEST(KxString, MovedFromIsEmpty) {
    KxString a = Utf8("moving");
    KxString b = std::move(a);
    EXPECT_STREQ(b.Text(), "moving");
    // The record went over to the new string, leaving the source as if default constructed.
    EXPECT_FALSE(a.HasRecord()); // NOLINT(bugprone-use-after-move)
}

} // namespace
