/*
 * Checks how BinaryTreeBase orders, links and removes nodes, with int keys and their decimal text
 * as values. Insert builds the trees through NewNode and InsertNode, and InOrder reads them back
 * from First by Next for comparison with a sorted list.
 */
#include "kxutil/BinaryTreeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Tree = BinaryTreeBase<int, std::string>;

std::vector<int> InOrder(const Tree& tree) {
    std::vector<int> keys;
    for (auto* node = tree.First(); node; node = Tree::Next(node)) {
        keys.push_back(node->key);
    }
    return keys;
}

Tree::Node* Insert(Tree& tree, int key) {
    Tree::Node* node = tree.NewNode(key, std::to_string(key));
    tree.InsertNode(node);
    return node;
}

TEST(BinaryTreeBase, EqualKeysGoRight) {
    Tree tree;
    Tree::Node* first = Insert(tree, 5);
    Tree::Node* second = Insert(tree, 5);
    EXPECT_EQ(first->right, second);
    EXPECT_EQ(second->parent, first);
    // With equal keys the search returns the one nearer the root.
    EXPECT_EQ(tree.FindNode(tree.Root(), 5), first);
}

// The insertion order puts 5 at the root, 3 and 8 below it and 1, 4, 6 and 9 as leaves, so the
// cases cover leaves, inner nodes and the root.
TEST(BinaryTreeBase, RemoveNodeCases) {
    struct Case {
        int removed;
        std::vector<int> left;
    } cases[] = {{1, {3, 4, 5, 6, 8, 9}},
                 {3, {1, 4, 5, 6, 8, 9}},
                 {5, {1, 3, 4, 6, 8, 9}},
                 {8, {1, 3, 4, 5, 6, 9}},
                 {9, {1, 3, 4, 5, 6, 8}}};
    for (const Case& c : cases) {
        Tree tree;
        for (int key : {5, 3, 8, 1, 4, 6, 9}) {
            Insert(tree, key);
        }
        Tree::Node* next = tree.RemoveNode(tree.FindNode(tree.Root(), c.removed));
        // The expected successor is the first remaining key above the removed one, such as 6 after
        // 5. Nothing follows 9, so upper_bound would return end, which must not be dereferenced;
        // -1 stands for null.
        int following = c.removed == 9 ? -1 : *std::upper_bound(c.left.begin(), c.left.end(), c.removed);
        EXPECT_EQ(next ? next->key : -1, following) << c.removed;
        EXPECT_EQ(InOrder(tree), c.left) << c.removed;
        EXPECT_EQ(tree.FindNode(tree.Root(), c.removed), nullptr);
        EXPECT_EQ(tree.Root()->parent, nullptr);
    }
}

TEST(BinaryTreeBase, RemovingLastNodeEmptiesTree) {
    Tree tree;
    EXPECT_EQ(tree.RemoveNode(Insert(tree, 1)), nullptr);
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_EQ(tree.First(), nullptr);
}

TEST(BinaryTreeBase, EraseDuringWalk) {
    Tree tree;
    for (int key : {5, 3, 8, 1, 4, 6, 9, 2, 7}) {
        Insert(tree, key);
    }
    std::vector<int> visited;
    for (Tree::Node* node = tree.First(); node;) {
        visited.push_back(node->key);
        // After a removal the walk goes on from RemoveNode's result, since Next must not be asked
        // about a node that has left the tree.
        node = node->key % 2 == 1 ? tree.RemoveNode(node) : Tree::Next(node);
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(InOrder(tree), (std::vector<int>{2, 4, 6, 8}));
}

} // namespace
