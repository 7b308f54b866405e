/*
 * Checks a doubly linked list of pointers: appending, removal at the head, tail and middle,
 * removal and lookup by value, and what the destructor frees. The list owns its nodes but not the
 * values they point to, so the tests keep the values alive themselves.
 */
#include "kxutil/KxList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Value {
    int id;
};

using List = KxList<Value*>;

// Collects the ids from head to tail and again from tail to head, putting each one at the front
// the second time so both come out in the same order. A removal that repaired next but not prev
// shows up as a difference.
std::vector<int> Ids(const List& list) {
    std::vector<int> ids;
    for (auto* node = list.Head(); node; node = node->next) {
        ids.push_back(node->value->id);
    }
    std::vector<int> backwards;
    for (auto* node = list.Tail(); node; node = node->prev) {
        backwards.insert(backwards.begin(), node->value->id);
    }
    EXPECT_EQ(ids, backwards);
    return ids;
}

TEST(KxList, AppendRemoveHeadAndTail) {
    Value a{1}, b{2}, c{3};
    List list;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3}));
    list.RemoveHead();
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 3}));
    list.Remove(list.Tail());
    EXPECT_EQ(Ids(list), (std::vector<int>{2}));
    list.RemoveHead();
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
    list.RemoveHead(); // nothing to remove
}

TEST(KxList, RemoveMiddleAndByValue) {
    Value values[4] = {{1}, {2}, {3}, {4}};
    List list;
    for (Value& v : values) {
        list.Append(&v);
    }
    list.Remove(list.Head()->next);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4}));
    EXPECT_TRUE(list.RemoveValue(&values[3]));
    // The value with id 2 left the list with its node above, so there is nothing to find.
    EXPECT_FALSE(list.RemoveValue(&values[1]));
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Find(&values[2])->value, &values[2]);
}

// A value that counts its destructions.
struct Tracked {
    // Points to a counter outside the object, so the count can be read after the delete.
    int* destroyed;
    ~Tracked() { ++*destroyed; }
};

// The nodes are heap blocks of the list's own: LeakSanitizer reports any that
// the destructor leaves behind.
TEST(KxList, DestructorFreesNodesAndLeavesValuesToOwners) {
    int destroyed = 0;
    Tracked* values[3];
    for (auto*& value : values) {
        value = new Tracked{&destroyed};
    }
    {
        // The inner scope ends the list while its values are still alive.
        KxList<Tracked*> list;
        for (auto* value : values) {
            list.Append(value);
        }
        ASSERT_EQ(list.Count(), 3u);
    }
    EXPECT_EQ(destroyed, 0);
    for (auto* value : values) {
        delete value; // a value the list had freed would fail here under ASan
    }
    EXPECT_EQ(destroyed, 3);
}

} // namespace
