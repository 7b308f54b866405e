/*
 * Checks how KxArray uses and grows its store, by watching Head, End and Capacity as well as the
 * elements. The elements occupy the slots from Head up to End, so removals can leave free slots at
 * the front. Fill supplies numbered strings, which show by their text where each element ended up.
 */
#include "kxutil/KxArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = KxArray<std::string>;

// Numbering restarts at "0" on each call, so Fill(array, 1) after eight elements puts "0" at index
// 8. A failed ASSERT leaves only this helper, not the calling test.
void Fill(Strings& array, int count) {
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(array.Append(std::to_string(i)));
    }
}

std::vector<std::string> Elements(Strings& array) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < array.Count(); ++i) {
        out.push_back(array[i]);
    }
    return out;
}

TEST(KxArray, NewArrayHasStoreOfEight) {
    Strings array;
    EXPECT_TRUE(array.HasStore());
    EXPECT_EQ(array.Capacity(), 8u);
    EXPECT_EQ(array.Count(), 0u);
}

TEST(KxArray, NinthAppendGrowsOnceToSixteen) {
    Strings array;
    Fill(array, 8);
    EXPECT_EQ(array.Capacity(), 8u);
    Fill(array, 1);
    EXPECT_EQ(array.Capacity(), 16u);
    EXPECT_EQ(array.Count(), 9u);
    EXPECT_EQ(array[8], "0");
}

TEST(KxArray, RemovingFirstOnlyAdvancesHead) {
    Strings array;
    Fill(array, 9);
    ASSERT_TRUE(array.RemoveAt(0));
    EXPECT_EQ(array.Head(), 1u);
    EXPECT_EQ(array.End(), 9u);
    EXPECT_EQ(array[0], "1");
}

// After the removal the elements fill slots 1 to 15 and none is free at the back. The append has
// to shift them down to slot 0 and use slot 15, keeping the capacity at 16.
TEST(KxArray, FullStoreReusesFrontSlackBeforeGrowing) {
    Strings array;
    Fill(array, 16);
    ASSERT_TRUE(array.RemoveAt(0));
    ASSERT_EQ(array.Head(), 1u);
    ASSERT_EQ(array.End(), 16u);
    ASSERT_TRUE(array.Append("16"));
    EXPECT_EQ(array.Capacity(), 16u);
    EXPECT_EQ(array.Head(), 0u);
    EXPECT_EQ(array.End(), 16u);
    EXPECT_EQ(array[0], "1");
    EXPECT_EQ(array[15], "16");
}

// The head and end are the slot positions expected after one removal from five elements in slots 0
// to 4.
struct RemoveCase {
    uint32_t index;
    uint32_t head;
    uint32_t end;
    std::vector<std::string> left;
};

class KxArrayRemoveAt : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(KxArrayRemoveAt, MovesTheShorterSide) {
    const RemoveCase& c = GetParam();
    Strings array;
    Fill(array, 5);
    ASSERT_TRUE(array.RemoveAt(c.index));
    EXPECT_EQ(array.Head(), c.head);
    EXPECT_EQ(array.End(), c.end);
    EXPECT_EQ(Elements(array), c.left);
}

// Index 1 has one element before it, so that one moves and Head becomes 1; index 3 has one after
// it, so End becomes 4. Index 2 is a tie with two on each side, and the front side moves.
INSTANTIATE_TEST_SUITE_P(Cases, KxArrayRemoveAt,
                         ::testing::Values(RemoveCase{0, 1, 5, {"1", "2", "3", "4"}},
                                           RemoveCase{1, 1, 5, {"0", "2", "3", "4"}},
                                           RemoveCase{2, 1, 5, {"0", "1", "3", "4"}},
                                           RemoveCase{3, 0, 4, {"0", "1", "2", "4"}},
                                           RemoveCase{4, 0, 4, {"0", "1", "2", "3"}}));

// The same bad index is reported in two ways: RemoveAt returns false and changes nothing, while
// the subscript throws.
TEST(KxArray, IndexAtCountFails) {
    Strings array;
    Fill(array, 3);
    EXPECT_FALSE(array.RemoveAt(3));
    EXPECT_EQ(array.Count(), 3u);
    try {
        (void)array[3];
        FAIL() << "no exception";
    } catch (eKxException e) {
        EXPECT_EQ(e, KX_EXCEPTION_INDEX);
    }
}

// The argument refers into the full store of eight that this append replaces, so the value must be
// taken before the old element is destroyed.
TEST(KxArray, AppendOfOwnElementWhileGrowing) {
    Strings array;
    Fill(array, 8);
    ASSERT_TRUE(array.Append(array[3]));
    EXPECT_EQ(array[8], "3");
}

TEST(KxArray, ClearKeepsStore) {
    Strings array;
    Fill(array, 10);
    array.Clear();
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(array.Head(), 0u);
    EXPECT_EQ(array.Capacity(), 16u);
    ASSERT_TRUE(array.Append("again"));
    EXPECT_EQ(array[0], "again");
}

// The copy keeps the free front slot instead of closing it up, so its Head is 1 as well. Writing
// to the copy shows that the strings are not shared.
TEST(KxArray, CopyKeepsSlotsAndDeepCopies) {
    Strings array;
    Fill(array, 5);
    array.RemoveAt(0);
    Strings copy(array);
    EXPECT_EQ(copy.Head(), array.Head());
    EXPECT_EQ(copy.End(), array.End());
    EXPECT_EQ(copy.Capacity(), array.Capacity());
    copy[0] = "changed";
    EXPECT_EQ(array[0], "1");
}

} // namespace
