// Holder of one notification event.
#pragma once

#include "kplat/Wdm.h"

class KernelEvent {
public:
    KernelEvent();
    // Not signalled, notification type.
    bool Initialize();
    void Clear();
    void Set();
    PKEVENT Get() { return &event_; }

private:
    KEVENT event_;
};
static_assert(sizeof(KernelEvent) == 24, "KernelEvent holds exactly one KEVENT");
