// Deferred procedure calls: queued from any IRQL, run at DISPATCH_LEVEL on a DPC thread,
// and timers that queue a DPC when they expire (KeSetTimer / KeSetTimerEx with a DPC).
#pragma once

#include "kplat/Dispatcher.h"

typedef VOID KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    volatile USHORT Number;
    PVOID Reserved[2];
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    volatile PVOID DpcData; // non-null while queued
} KDPC, *PRKDPC;

KPLAT_API VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine,
                               PVOID DeferredContext);
// FALSE when the DPC is queued already.
KPLAT_API BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// FALSE when the DPC was not queued.
KPLAT_API BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Returns once every DPC queued before the call has run. PASSIVE_LEVEL.
KPLAT_API VOID KeFlushQueuedDpcs(VOID);
// Period in ms (0: once). The DPC, when given, is queued at each expiry.
KPLAT_API BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
