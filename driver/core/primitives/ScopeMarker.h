// Marker that many routines construct at entry and destroy at exit; no behaviour.
#pragma once

#include "kplat/Wdm.h"

// The empty routine; also fills empty entries of tables of operations.
void DoNothing();

class ScopeMarker {
public:
    ScopeMarker() : words_{0, 0} {}
    ~ScopeMarker() { DoNothing(); }
    ScopeMarker(const ScopeMarker&) = delete;
    ScopeMarker& operator=(const ScopeMarker&) = delete;

private:
    [[maybe_unused]] ULONG_PTR words_[2];
};
