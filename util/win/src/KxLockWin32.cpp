// KxLock as a Win32 critical section. The section does not refuse a leave by
// a thread that does not hold it, so the owner is kept beside it.
#include "kxutil/KxLock.h"

#include <atomic>
#include <cstdint>

#include <windows.h>

struct KxLock::State {
    CRITICAL_SECTION section;
    // Written only by the holder; another thread reads an id other than its own.
    std::atomic<DWORD> owner{0};
    uint32_t depth = 0; // guarded by section

    void Enter()
    {
        if (depth++ == 0) {
            owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        }
    }
};

KxLock::KxLock() : _state(new State)
{
    InitializeCriticalSection(&_state->section);
}

KxLock::~KxLock()
{
    DeleteCriticalSection(&_state->section);
}

void KxLock::Lock()
{
    EnterCriticalSection(&_state->section);
    _state->Enter();
}

bool KxLock::TryLock()
{
    if (!TryEnterCriticalSection(&_state->section)) {
        return false;
    }
    _state->Enter();
    return true;
}

bool KxLock::Unlock()
{
    if (_state->owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        return false;
    }
    if (--_state->depth == 0) {
        _state->owner.store(0, std::memory_order_relaxed);
    }
    LeaveCriticalSection(&_state->section);
    return true;
}
