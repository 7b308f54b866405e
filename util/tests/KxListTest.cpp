#include "kxutil/KxList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Value {
    int id;
};

using List = KxList<Value*>;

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
    EXPECT_FALSE(list.RemoveValue(&values[1]));
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Find(&values[2])->value, &values[2]);
}

TEST(KxList, DestructorLeavesValuesToOwners) {
    auto* values = new Value[3]{{1}, {2}, {3}};
    {
        List list;
        for (int i = 0; i < 3; ++i) {
            list.Append(&values[i]);
        }
    }
    EXPECT_EQ(values[2].id, 3); // still ours; the nodes went with the list
    delete[] values;
}

} // namespace
