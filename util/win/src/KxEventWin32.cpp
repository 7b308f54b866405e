// KxEvent as a Win32 manual-reset event object.
#include "kxutil/KxEvent.h"

#include <new>

#include <windows.h>

struct KxEvent::State {
    HANDLE handle = nullptr;
};

// If the allocation or the creation of the event fails, _state ends up empty. The other methods
// test for that: Set and Reset then do nothing, and Wait and IsSet give false.
KxEvent::KxEvent() : _state(new (std::nothrow) State)
{
    if (_state) {
        _state->handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!_state->handle) {
            _state.reset();
        }
    }
}

KxEvent::~KxEvent()
{
    if (_state) {
        CloseHandle(_state->handle);
    }
}

void KxEvent::Set()
{
    if (_state) {
        SetEvent(_state->handle);
    }
}

void KxEvent::Reset()
{
    if (_state) {
        ResetEvent(_state->handle);
    }
}

bool KxEvent::Wait()
{
    return _state && WaitForSingleObject(_state->handle, INFINITE) == WAIT_OBJECT_0;
}

bool KxEvent::IsSet() const
{
    // A zero timeout looks without blocking, and a manual-reset event stays set after a successful
    // wait.
    return _state && WaitForSingleObject(_state->handle, 0) == WAIT_OBJECT_0;
}
