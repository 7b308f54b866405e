/*
 * Tests KxDictionary as a red-black tree and as a map whose entries can be erased during a walk.
 * BlackHeight and ExpectValid check the structure after changes, while Record derives each value
 * from its key, so that a key parted from its value shows up. Removal gets most of the attention,
 * because RemoveNode may keep the given node and move its successor's entry into it.
 */
#include "kxutil/KxDictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

// The type stays incomplete, which is enough because the tests only store and compare pointers to
// it.
struct THREADINFO;
using Dictionary = KxDictionary<unsigned, THREADINFO*>;
using Node = Dictionary::Node;

// Black nodes on every path from node to a leaf, or -1 when the paths differ
// or a red node has a red child.
int BlackHeight(const Node* node) {
    if (!node) {
        // An empty child counts as one black leaf, so a lone black root has height 2 and 0 is
        // never a valid result.
        return 1;
    }
    if (Dictionary::ColourOf(node) == Dictionary::kRed &&
        (Dictionary::ColourOf(node->left) == Dictionary::kRed ||
         Dictionary::ColourOf(node->right) == Dictionary::kRed)) {
        return -1;
    }
    // A child whose parent link does not lead back to this node also gives -1, besides the two
    // colour faults.
    if ((node->left && node->left->parent != node) ||
        (node->right && node->right->parent != node)) {
        return -1;
    }
    int left = BlackHeight(node->left);
    int right = BlackHeight(node->right);
    if (left < 0 || right < 0 || left != right) {
        return -1;
    }
    return left + (Dictionary::ColourOf(node) == Dictionary::kBlack ? 1 : 0);
}

// The strict comparison of neighbouring keys rejects duplicates as well as wrong order. A failed
// ASSERT returns from this helper only, and the calling test carries on.
void ExpectValid(const Dictionary& dictionary) {
    ASSERT_GT(BlackHeight(dictionary.Root()), 0);
    ASSERT_EQ(Dictionary::ColourOf(dictionary.Root()), Dictionary::kBlack);
    const Node* previous = nullptr;
    for (Node* node = dictionary.First(); node; node = Dictionary::Next(node)) {
        if (previous) {
            ASSERT_LT(previous->key, node->key);
        }
        previous = node;
    }
}

// The pointer is made from the number alone, so 25 gives address 400. It must never be
// dereferenced.
THREADINFO* Record(unsigned key) {
    return reinterpret_cast<THREADINFO*>(static_cast<uintptr_t>(key) * 16);
}

// Ascending keys would turn an unbalanced tree into a list, so this order depends on rebalancing
// throughout. The fixed seeds make the removal orders repeatable.
TEST(KxDictionary, AscendingInsertAndRemovalKeepRedBlackRules) {
    std::vector<unsigned> keys(1000);
    for (unsigned i = 0; i < keys.size(); ++i) {
        keys[i] = i + 1;
    }
    for (unsigned seed : {1u, 2u, 3u}) {
        Dictionary dictionary;
        for (unsigned key : keys) {
            dictionary.FindOrInsert(key, Record(key));
        }
        ExpectValid(dictionary);
        ASSERT_EQ(dictionary.Count(), 1000u);
        std::vector<unsigned> order = keys;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_TRUE(dictionary.Remove(order[i]));
            // A full check walks the whole tree, so only 11 of the 1000 removals are followed by
            // one, at i = 0, 97 and so on up to 970.
            if (i % 97 == 0) {
                ExpectValid(dictionary);
            }
        }
        EXPECT_TRUE(dictionary.IsEmpty());
        EXPECT_EQ(dictionary.Count(), 0u);
    }
}

TEST(KxDictionary, RemovalInAscendingAndDescendingOrder) {
    for (bool ascending : {true, false}) {
        Dictionary dictionary;
        for (unsigned key = 1; key <= 200; ++key) {
            dictionary.FindOrInsert(key, Record(key));
        }
        for (unsigned i = 0; i < 200; ++i) {
            unsigned key = ascending ? i + 1 : 200 - i;
            ASSERT_TRUE(dictionary.Remove(key));
            // After the last removal the tree is empty, so this check also needs ColourOf to
            // report black for a null root.
            ExpectValid(dictionary);
            ASSERT_EQ(dictionary.Find(key), nullptr);
        }
        EXPECT_TRUE(dictionary.IsEmpty());
    }
}

// The node at 20 has both children, and its successor is 25. The entry for 25 moves into that
// node, so a pointer to 20 stays usable with new contents, while one taken earlier to the node of
// 25 would not.
TEST(KxDictionary, RemovingNodeWithTwoChildrenKeepsItHoldingSuccessor) {
    Dictionary dictionary;
    for (unsigned key : {20u, 10u, 30u, 25u, 35u}) {
        dictionary.FindOrInsert(key, Record(key));
    }
    Node* twenty = dictionary.Find(20);
    ASSERT_TRUE(twenty->left && twenty->right);
    dictionary.RemoveNode(twenty);
    EXPECT_EQ(twenty->key, 25u);
    EXPECT_EQ(twenty->value, Record(25));
    EXPECT_EQ(dictionary.Find(25), twenty);
    EXPECT_EQ(dictionary.Find(20), nullptr);
    EXPECT_EQ(dictionary.Count(), 4u);
    ExpectValid(dictionary);
}

TEST(KxDictionary, FindOrInsertInsertsOnceWithDefault) {
    Dictionary dictionary;
    THREADINFO*& value = dictionary.FindOrInsert(7, Record(1));
    EXPECT_EQ(value, Record(1));
    // The second default is ignored for a key already present, and the reference returned is to
    // the same stored value.
    EXPECT_EQ(&dictionary.FindOrInsert(7, Record(2)), &value);
    EXPECT_EQ(value, Record(1));
    EXPECT_EQ(dictionary.Count(), 1u);
    EXPECT_FALSE(dictionary.Remove(8));
}

// Erasing while walking: RemoveNode gives the node to go on from, which may be
// the removed node itself when it took its successor's key.
TEST(KxDictionary, EraseDuringWalkVisitsEveryKeyOnce) {
    struct Case {
        const char* name;
        std::function<bool(unsigned)> erase;
    } cases[] = {{"every key", [](unsigned) { return true; }},
                 {"odd keys", [](unsigned key) { return key % 2 == 1; }},
                 {"every third key", [](unsigned key) { return key % 3 == 0; }},
                 {"first half", [](unsigned key) { return key <= 100; }},
                 {"no key", [](unsigned) { return false; }}};
    for (const Case& c : cases) {
        Dictionary dictionary;
        std::vector<unsigned> order(200);
        for (unsigned i = 0; i < order.size(); ++i) {
            order[i] = i + 1;
        }
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (unsigned key : order) {
            dictionary.FindOrInsert(key, Record(key));
        }
        std::vector<unsigned> visited;
        std::vector<unsigned> kept;
        for (Node* node = dictionary.First(); node;) {
            visited.push_back(node->key);
            // Catches a removal that moved a successor's key without its value.
            ASSERT_EQ(node->value, Record(node->key)) << c.name;
            if (c.erase(node->key)) {
                // When the node has taken over its successor's entry, the same pointer comes back
                // with a key not yet visited. Calling Next on it would skip that key.
                node = dictionary.RemoveNode(node);
            } else {
                kept.push_back(node->key);
                node = Dictionary::Next(node);
            }
        }
        // The visited keys must be exactly 1 to 200 in order, so a skipped or repeated key fails
        // whatever was erased.
        std::vector<unsigned> all(200);
        for (unsigned i = 0; i < all.size(); ++i) {
            all[i] = i + 1;
        }
        EXPECT_EQ(visited, all) << c.name;
        // A second walk confirms that the keys passed over in the first are the ones still in the
        // tree.
        std::vector<unsigned> left;
        for (Node* node = dictionary.First(); node; node = Dictionary::Next(node)) {
            left.push_back(node->key);
        }
        EXPECT_EQ(left, kept) << c.name;
        if (!dictionary.IsEmpty()) {
            ExpectValid(dictionary);
        }
    }
}

TEST(KxDictionary, RemoveNodeReturnsWhatFollows) {
    Dictionary dictionary;
    for (unsigned key : {20u, 10u, 30u, 25u, 35u}) {
        dictionary.FindOrInsert(key, Record(key));
    }
    Node* twenty = dictionary.Find(20);
    EXPECT_EQ(dictionary.RemoveNode(twenty), twenty); // now holding 25
    Node* thirtyFive = dictionary.Find(35);
    // The largest key has nothing after it, so the result is null and a walk would end here.
    EXPECT_EQ(dictionary.RemoveNode(thirtyFive), nullptr);
    Node* ten = dictionary.Find(10);
    // With 20 gone, the key after 10 is 25, held by the node that first held 20.
    EXPECT_EQ(dictionary.RemoveNode(ten), dictionary.Find(25));
}

} // namespace
