// Radio groups over a window query, so that the walk is testable without windows.
#pragma once

#include <cstdint>
#include <vector>

// What the walks need to know of sibling windows; a window is an opaque handle.
class IKxSiblingQuery {
  public:
    virtual ~IKxSiblingQuery() = default;
    virtual void* Previous(void* window) const = 0; // null before the first sibling
    virtual void* Next(void* window) const = 0;     // null after the last
    virtual bool IsRadio(void* window) const = 0;
    virtual bool StartsGroup(void* window) const = 0; // WS_GROUP
};

// The first button of the clicked radio button's group: walking back from it,
// the first radio button with WS_GROUP, else the last radio button passed
// before a window that is not one (or before the first sibling). Never null
// for a non-null button.
void* FindRadioGroupLeader(const IKxSiblingQuery& query, void* clicked);

// The radio buttons of the group that first starts: first and the following
// siblings up to the next window with WS_GROUP; other windows are skipped.
std::vector<void*> CollectRadioGroup(const IKxSiblingQuery& query, void* first);
