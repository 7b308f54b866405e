// Dispatcher objects (events, timers, threads), waits, delays and the performance counter.
// Times are in 100 ns units; a negative due time or time-out is relative to now.
#pragma once

#include "kplat/Irql.h"
#include "kplat/NtStatus.h"

// First member of both KEVENT and KTIMER, so a pointer to either also points at its header. This
// is what lets the wait functions take a plain PVOID; keep it first.
typedef struct _DISPATCHER_HEADER {
    LONG Type;
    LONG SignalState;
    PVOID Reserved[2];
} DISPATCHER_HEADER;

// A notification event stays signaled until it is cleared; a synchronization event resets itself
// after releasing one waiter.
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;
// Two LONGs and two 8-byte pointers: 8 + 16 = 24.
static_assert(sizeof(KEVENT) == 24, "KEVENT is 24 bytes");

// Declared ahead because a timer holds only a pointer to its DPC.
typedef struct _KDPC* PKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    LONGLONG DueTime; // absolute, in the simulated clock's 100 ns units
    LONG Period;
    LONG Inserted;
    PKDPC Dpc;
    PVOID Reserved[2];
} KTIMER, *PKTIMER;
// 24 for the header, 8 + 4 + 4 for the times and flag, 8 for Dpc, 16 reserved.
static_assert(sizeof(KTIMER) == 64, "KTIMER is 64 bytes");

// WaitAll is 0, so a zeroed wait type waits for all objects.
typedef enum _WAIT_TYPE { WaitAll = 0, WaitAny = 1 } WAIT_TYPE;

typedef struct _KWAIT_BLOCK {
    PVOID Reserved[6];
} KWAIT_BLOCK, *PKWAIT_BLOCK;

// Up to this many objects, KeWaitForMultipleObjects can do without a caller's WaitBlockArray;
// above it, the caller supplies one block per object.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

KPLAT_API void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
KPLAT_API LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait);
KPLAT_API void KeClearEvent(PRKEVENT Event);
// Unlike KeClearEvent, returns the state from before the reset.
KPLAT_API LONG KeResetEvent(PRKEVENT Event);
KPLAT_API LONG KeReadStateEvent(PRKEVENT Event);

KPLAT_API void KeInitializeTimer(PKTIMER Timer);
// Setting a timer that is already queued replaces its due time, and the result tells whether it
// was queued.
KPLAT_API BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
KPLAT_API BOOLEAN KeCancelTimer(PKTIMER Timer);
KPLAT_API BOOLEAN KeReadStateTimer(PKTIMER Timer);

// Object: a KEVENT, a KTIMER or a thread object from ObReferenceObjectByHandle.
KPLAT_API NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                         KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                         PLARGE_INTEGER Timeout);
KPLAT_API NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                            KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                            BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                            PKWAIT_BLOCK WaitBlockArray);
// An Interval of -100000 waits 10 ms from now.
KPLAT_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                          PLARGE_INTEGER Interval);

KPLAT_API LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
KPLAT_API void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
KPLAT_API ULONGLONG KeQueryInterruptTime(void);
KPLAT_API ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);
