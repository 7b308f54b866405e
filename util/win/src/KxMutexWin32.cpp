// KxMutex as a Win32 mutex object.
#include "kxutil/KxMutex.h"

#include <new>

#include <windows.h>

struct KxMutex::State {
    HANDLE handle = nullptr;
};

namespace {

// WAIT_ABANDONED: the last owner ended while holding it; it is ours now.
bool Acquired(DWORD wait)
{
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

} // namespace

KxMutex::KxMutex() : _state(new (std::nothrow) State)
{
    if (_state) {
        _state->handle = CreateMutexW(nullptr, FALSE, nullptr);
        if (!_state->handle) {
            _state.reset();
        }
    }
}

KxMutex::~KxMutex()
{
    if (_state) {
        CloseHandle(_state->handle);
    }
}

bool KxMutex::Lock()
{
    return _state && Acquired(WaitForSingleObject(_state->handle, INFINITE));
}

bool KxMutex::TryLock()
{
    return _state && Acquired(WaitForSingleObject(_state->handle, 0));
}

bool KxMutex::Unlock()
{
    return _state && ReleaseMutex(_state->handle) != FALSE;
}
