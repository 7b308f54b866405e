// Framework I/O targets: formatting and sending requests to a lower device.
#pragma once

#include "kplat/WdfRequest.h"

typedef struct _WDF_MEMORY_DESCRIPTOR {
    ULONG Type; // 1: a buffer
    struct {
        PVOID Buffer;
        ULONG Length;
    } u;
} WDF_MEMORY_DESCRIPTOR, *PWDF_MEMORY_DESCRIPTOR;

inline void WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(PWDF_MEMORY_DESCRIPTOR descriptor, PVOID buffer,
                                              ULONG length) {
    RtlZeroMemory(descriptor, sizeof(WDF_MEMORY_DESCRIPTOR));
    descriptor->Type = 1;
    descriptor->u.Buffer = buffer;
    descriptor->u.Length = length;
}

KPLAT_API NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET IoTarget, WDFREQUEST Request,
                                                    ULONG IoctlCode, WDFMEMORY InputBuffer,
                                                    PWDFMEMORY_OFFSET InputBufferOffset,
                                                    WDFMEMORY OutputBuffer,
                                                    PWDFMEMORY_OFFSET OutputBufferOffset);
KPLAT_API NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(
    WDFIOTARGET IoTarget, WDFREQUEST Request, ULONG IoctlCode, WDFMEMORY InputBuffer,
    PWDFMEMORY_OFFSET InputBufferOffset, WDFMEMORY OutputBuffer,
    PWDFMEMORY_OFFSET OutputBufferOffset);
// Request may be null (the framework uses one of its own).
KPLAT_API NTSTATUS WdfIoTargetSendIoctlSynchronously(WDFIOTARGET IoTarget, WDFREQUEST Request,
                                                     ULONG IoctlCode,
                                                     PWDF_MEMORY_DESCRIPTOR InputBuffer,
                                                     PWDF_MEMORY_DESCRIPTOR OutputBuffer,
                                                     PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                                     PULONG_PTR BytesReturned);
KPLAT_API NTSTATUS WdfIoTargetSendInternalIoctlSynchronously(
    WDFIOTARGET IoTarget, WDFREQUEST Request, ULONG IoctlCode, PWDF_MEMORY_DESCRIPTOR InputBuffer,
    PWDF_MEMORY_DESCRIPTOR OutputBuffer, PWDF_REQUEST_SEND_OPTIONS RequestOptions,
    PULONG_PTR BytesReturned);
// Sends what was queued while the target was stopped or purged. IRQL <= DISPATCH_LEVEL.
KPLAT_API NTSTATUS WdfIoTargetStart(WDFIOTARGET IoTarget);

typedef enum _WDF_IO_TARGET_SENT_IO_ACTION {
    WdfIoTargetSentIoUndefined = 0,
    WdfIoTargetCancelSentIo,
    WdfIoTargetWaitForSentIoToComplete,
    WdfIoTargetLeaveSentIoPending
} WDF_IO_TARGET_SENT_IO_ACTION;
// A stopped target keeps new requests until the next start (requests sent with
// WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE still go down at once). Cancel: what the
// target holds or sent is cancelled and waited for; wait: what it holds or sent is
// waited for; leave pending: returns at once. Requests sent with the ignore-target-state
// or send-and-forget option are neither cancelled nor waited for. The waiting actions
// need PASSIVE_LEVEL and must not be called from a completion routine; leaving sent I/O
// pending is allowed up to DISPATCH_LEVEL.
KPLAT_API VOID WdfIoTargetStop(WDFIOTARGET IoTarget, WDF_IO_TARGET_SENT_IO_ACTION Action);

typedef enum _WDF_IO_TARGET_PURGE_IO_ACTION {
    WdfIoTargetPurgeIoUndefined = 0,
    WdfIoTargetPurgeIoAndWait,
    WdfIoTargetPurgeIo
} WDF_IO_TARGET_PURGE_IO_ACTION;
// Cancels what the target holds and what it sent; until the next start every new
// request fails with STATUS_INVALID_DEVICE_STATE. Waiting needs PASSIVE_LEVEL.
KPLAT_API VOID WdfIoTargetPurge(WDFIOTARGET IoTarget, WDF_IO_TARGET_PURGE_IO_ACTION Action);
// Cancels and waits for everything sent, then closes the target for good: every later
// request fails with STATUS_INVALID_DEVICE_STATE. PASSIVE_LEVEL.
KPLAT_API VOID WdfIoTargetClose(WDFIOTARGET IoTarget);

typedef enum _WDF_IO_TARGET_STATE {
    WdfIoTargetStateUndefined = 0,
    WdfIoTargetStarted,
    WdfIoTargetStopped,
    WdfIoTargetClosedForQueryRemove,
    WdfIoTargetClosed,
    WdfIoTargetDeleted,
    WdfIoTargetPurged
} WDF_IO_TARGET_STATE;
KPLAT_API WDF_IO_TARGET_STATE WdfIoTargetGetState(WDFIOTARGET IoTarget);
