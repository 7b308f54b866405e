// Internal device I/O control requests to the device driver below (the KSDEVICE's
// NextDeviceObject), synchronous and asynchronous.
#pragma once

#include "kplat/Ks.h"

// How long a synchronous send waits before it cancels the request (100 ns units, relative).
inline constexpr LONGLONG kInternalRequestTimeout = -50000000LL;

// IRQL: PASSIVE_LEVEL. Sends the request and waits for it: the lower driver's status, or
// STATUS_IO_TIMEOUT when it was still pending after the time-out (it is then cancelled and
// waited for, so its buffers are never written after the return). `event` is the sender's
// own; *information is the reply's length on success. No device or no request built:
// STATUS_INVALID_DEVICE_REQUEST, nothing sent.
NTSTATUS SendInternalRequest(PKSDEVICE device, PKEVENT event, ULONG code, PVOID input,
                             ULONG inputLength, PVOID output, ULONG outputLength,
                             ULONG_PTR* information);

inline constexpr ULONG kMaxOutstandingRequests = 16;

// Called once per asynchronous request when it completed, failed or was cancelled, at up
// to DISPATCH_LEVEL; `output` is the request's output buffer (its reply written there).
typedef void (*PFN_KX_ASYNC_DONE)(PVOID context, NTSTATUS status, ULONG_PTR information, PVOID output);

struct KxAsyncSender;

struct KxAsyncSlot {
    KxAsyncSender* sender;
    PIRP irp;            // under the sender's lock; null when free
    LONG cancelRefs;     // under the lock: cancellers holding the IRP
    BOOLEAN reserved;    // under the lock: taken by a send in progress
    BOOLEAN heldForCancel; // under the lock: completed while a canceller held it
    PVOID systemBuffer;    // the request's buffer, ours until it completed
    PVOID output;          // where a successful reply is copied
    ULONG outputLength;
};

// The sender of one object (a pin): its outstanding requests, counted and listed.
struct KxAsyncSender {
    KSPIN_LOCK lock;
    LONG outstanding; // interlocked
    PFN_KX_ASYNC_DONE done;
    PVOID context;
    KxAsyncSlot slots[kMaxOutstandingRequests];
};

void KxAsyncSenderInit(KxAsyncSender* sender, PFN_KX_ASYNC_DONE done, PVOID context);
// IRQL: up to DISPATCH_LEVEL (the request is allocated, not built). Sends without waiting:
// the lower driver's status (STATUS_PENDING as a rule); `done` runs once for every request
// sent, success, failure or cancel. All slots busy, no memory or no device:
// STATUS_INSUFFICIENT_RESOURCES or STATUS_INVALID_DEVICE_REQUEST, nothing sent and *sent
// FALSE. A successful reply (up to outputLength bytes) is copied to output before `done`.
NTSTATUS SendAsyncRequest(KxAsyncSender* sender, PKSDEVICE device, ULONG code, PVOID input,
                          ULONG inputLength, PVOID output, ULONG outputLength,
                          BOOLEAN* sent = nullptr);
// IRQL: PASSIVE_LEVEL. Polls every 10 ms, `polls` times, until nothing is outstanding; then
// cancels what is left and waits for it without limit.
void KxAsyncSenderDrain(KxAsyncSender* sender, ULONG polls);
// Cancels every listed request; each still completes through the sender.
void KxAsyncSenderCancelAll(KxAsyncSender* sender);
LONG KxAsyncSenderOutstanding(KxAsyncSender* sender);
