// Interrupt request levels of the calling thread.
#pragma once

#include "kplat/KernelTypes.h"

typedef UCHAR KIRQL, *PKIRQL;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

KPLAT_API KIRQL KeGetCurrentIrql(void);
KPLAT_API void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
KPLAT_API void KeLowerIrql(KIRQL NewIrql);
KPLAT_API KIRQL KeRaiseIrqlToDpcLevel(void);

// Checks that the caller runs at or below APC_LEVEL (code that may touch pageable memory).
KPLAT_API void KplatCheckPageable(const char* function);
#define PAGED_CODE() KplatCheckPageable(__func__)
