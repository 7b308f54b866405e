// A small driver written the way the device driver is, for the harness's own tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kplat/Kmdf.h"

namespace testdriver {

// Parks the request in a manual queue (completed only by removal, close or cancel).
constexpr ULONG kIoctlPark = 0x80002008;
// Parks the request as cancelable in the driver's own list.
constexpr ULONG kIoctlParkCancelable = 0x8000200C;
// Keeps the request, not cancelable, as the driver's held request.
constexpr ULONG kIoctlHold = 0x80002010;
// Takes the next parked request off the manual queue as the held request.
constexpr ULONG kIoctlTakeParked = 0x80002014;
// Forwards the held request to the manual queue.
constexpr ULONG kIoctlForwardHeld = 0x80002018;
// Puts the held request back at the head of the manual queue.
constexpr ULONG kIoctlRequeueHeld = 0x8000201C;
// Completes the cancelable parked request with success, unless its cancel won.
constexpr ULONG kIoctlCompleteCancelable = 0x80002020;

struct Options {
    bool leakPoolAtRelease = false;
    // Runs first in EvtIoDeviceControl; true when it took the request.
    std::function<bool(WDFQUEUE, WDFREQUEST, ULONG code)> onDeviceControl;
    // The default queue's EvtIoStop and EvtIoResume (nothing done when unset).
    std::function<void(WDFQUEUE, WDFREQUEST, ULONG actionFlags)> onIoStop;
    std::function<void(WDFQUEUE, WDFREQUEST)> onIoResume;
};

Options& TestOptions();
// The order of the driver's callbacks, e.g. "add", "prepare", "d0entry", "cleanup", "close".
std::vector<std::string> Events();
void ClearEvents();
// The process the last file close ran in.
ULONG LastCloseProcessId();

extern "C" NTSTATUS TestDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

} // namespace testdriver
