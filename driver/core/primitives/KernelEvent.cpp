#include "primitives/KernelEvent.h"

KernelEvent::KernelEvent() { RtlZeroMemory(&event_, sizeof event_); }

bool KernelEvent::Initialize() {
    RtlZeroMemory(&event_, sizeof event_);
    KeInitializeEvent(&event_, NotificationEvent, FALSE);
    return true;
}

void KernelEvent::Clear() { KeClearEvent(&event_); }

void KernelEvent::Set() { KeSetEvent(&event_, IO_NO_INCREMENT, FALSE); }
