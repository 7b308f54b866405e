#include "kxdlg/RadioGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Siblings described by one letter each: R radio, G radio with WS_GROUP,
// B another button, X another button with WS_GROUP.
class Siblings : public IKxSiblingQuery {
  public:
    explicit Siblings(std::string layout) : _layout(std::move(layout)) {}
    void* At(size_t i) { return &_layout[i]; }
    size_t IndexOf(void* w) const { return static_cast<size_t>(static_cast<const char*>(w) - _layout.data()); }

    void* Previous(void* w) const override
    {
        size_t i = IndexOf(w);
        return i == 0 ? nullptr : const_cast<char*>(&_layout[i - 1]);
    }
    void* Next(void* w) const override
    {
        size_t i = IndexOf(w);
        return i + 1 >= _layout.size() ? nullptr : const_cast<char*>(&_layout[i + 1]);
    }
    bool IsRadio(void* w) const override { return *static_cast<char*>(w) == 'R' || *static_cast<char*>(w) == 'G'; }
    bool StartsGroup(void* w) const override { return *static_cast<char*>(w) == 'G' || *static_cast<char*>(w) == 'X'; }

  private:
    std::string _layout;
};

struct LeaderCase {
    const char* layout;
    size_t clicked;
    size_t leader;
};

const LeaderCase kLeaderCases[] = {
    {"GRR", 2, 0},    // third radio reports the first
    {"GRR", 0, 0},    // the first reports itself
    {"XGRR", 3, 1},   // a group box before the group
    {"RRR", 2, 0},    // no WS_GROUP: the walk runs out of windows at the first radio
    {"BRRR", 3, 1},   // a plain button before: the last radio passed
    {"GRGR", 3, 2},   // second group
    {"GRGR", 1, 0},
    {"R", 0, 0},
};

TEST(RadioGroup, LeaderOfTheClickedButton)
{
    for (const LeaderCase& c : kLeaderCases) {
        Siblings s(c.layout);
        EXPECT_EQ(FindRadioGroupLeader(s, s.At(c.clicked)), s.At(c.leader))
            << c.layout << " clicked " << c.clicked;
    }
}

struct GroupCase {
    const char* layout;
    size_t first;
    std::vector<size_t> members;
};

const std::vector<GroupCase> kGroupCases = {
    {"GRRB", 0, {0, 1, 2}},     // a plain button without WS_GROUP is skipped
    {"GRBR", 0, {0, 1, 3}},
    {"GRGR", 0, {0, 1}},        // up to the next WS_GROUP
    {"GRRX", 0, {0, 1, 2}},
    {"XG", 1, {1}},
};

TEST(RadioGroup, MembersOfAGroup)
{
    for (const GroupCase& c : kGroupCases) {
        Siblings s(c.layout);
        std::vector<void*> expected;
        for (size_t i : c.members) {
            expected.push_back(s.At(i));
        }
        EXPECT_EQ(CollectRadioGroup(s, s.At(c.first)), expected) << c.layout;
    }
}

} // namespace
