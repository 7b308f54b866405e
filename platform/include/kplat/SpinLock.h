// Executive spin locks. Acquiring one raises the caller to DISPATCH_LEVEL.
#pragma once

#include "kplat/Irql.h"

typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

KPLAT_API void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
KPLAT_API KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
KPLAT_API void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
KPLAT_API void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
KPLAT_API void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
#define KeAcquireSpinLock(lock, oldIrql) (*(oldIrql) = KeAcquireSpinLockRaiseToDpc(lock))
