/*
 * Pins down how the pattern search counts and compares. Positions are element indexes, not byte
 * offsets, a match has to start on an element boundary, and equality is decided by the bytes.
 * Arguments that describe no possible match give nullopt or a prefix of 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "signal/PatternSearch.h"

namespace kxsignal {
namespace {

TEST(PatternSearch, FindsTypedPatternAtItsOffset) {
    std::vector<int32_t> stream(100, 0);
    std::vector<int32_t> pattern = {5, -7, 9, 11};
    for (size_t k = 0; k < pattern.size(); ++k)
        stream[37 + k] = pattern[k];
    EXPECT_EQ(FindPattern<int32_t>(stream, pattern), 37u);
    // The only match starts at 37, so a search that begins at 38 finds nothing.
    EXPECT_EQ(FindPattern<int32_t>(stream, pattern, 38), std::nullopt);
    EXPECT_EQ(MatchingPrefix<int32_t>(stream, pattern, 37), 4u);
    EXPECT_EQ(MatchingPrefix<int32_t>(stream, pattern, 36), 0u);
}

TEST(PatternSearch, MatchesOnlyWholeElements) {
    // The bytes 01 02 03 appear at byte offset 1, which is inside an element of 3 bytes.
    std::vector<uint8_t> stream = {0, 1, 2, 3, 0, 0, 7, 7, 7};
    std::vector<uint8_t> pattern = {1, 2, 3};
    EXPECT_EQ(FindPatternBytes(stream, pattern, 1), 1u);
    // The 3-byte elements are {0,1,2}, {3,0,0} and {7,7,7}, and none of them equals the pattern.
    EXPECT_EQ(FindPatternBytes(stream, pattern, 3), std::nullopt);
    std::vector<uint8_t> aligned = {9, 9, 9, 1, 2, 3};
    EXPECT_EQ(FindPatternBytes(aligned, pattern, 3), 1u);
}

TEST(PatternSearch, FloatsCompareBitExactly) {
    std::vector<float> stream = {0.0f, -0.0f, 1.0f};
    std::vector<float> negativeZero = {-0.0f};
    // As numbers 0.0f and -0.0f are equal, so a comparison by value would wrongly report index 0.
    EXPECT_EQ(FindPattern<float>(stream, negativeZero), 1u);
}

TEST(PatternSearch, RefusesBadArguments) {
    std::vector<uint8_t> stream = {1, 2, 3, 4};
    std::vector<uint8_t> empty;
    std::vector<uint8_t> longer = {1, 2, 3, 4, 5};
    std::vector<uint8_t> odd = {1, 2, 3};
    EXPECT_EQ(FindPatternBytes(stream, empty), std::nullopt);
    EXPECT_EQ(FindPatternBytes(stream, longer), std::nullopt);
    // Three bytes are not a whole number of 2-byte elements.
    EXPECT_EQ(FindPatternBytes(stream, odd, 2), std::nullopt);
    EXPECT_EQ(FindPatternBytes(stream, stream, 0), std::nullopt);
    EXPECT_EQ(MatchingPrefixBytes(stream, stream, 0, 0), 0u);
    EXPECT_EQ(MatchingPrefixBytes(stream, stream, 1, 10), 0u);
}

} // namespace
} // namespace kxsignal
