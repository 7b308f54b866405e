// Pool allocation with tags.
#pragma once

#include "kplat/KernelTypes.h"

typedef ULONG64 POOL_FLAGS;

#define POOL_FLAG_UNINITIALIZED 0x0000000000000002ull
#define POOL_FLAG_CACHE_ALIGNED 0x0000000000000008ull
#define POOL_FLAG_RAISE_ON_FAILURE 0x0000000000000020ull
#define POOL_FLAG_NON_PAGED 0x0000000000000040ull
#define POOL_FLAG_NON_PAGED_EXECUTE 0x0000000000000080ull
#define POOL_FLAG_PAGED 0x0000000000000100ull

// Tag from its four characters in memory order: KPLAT_POOL_TAG('K','x','5','2').
#define KPLAT_POOL_TAG(a, b, c, d)                                                                 \
    ((ULONG)(UCHAR)(a) | ((ULONG)(UCHAR)(b) << 8) | ((ULONG)(UCHAR)(c) << 16) |                    \
     ((ULONG)(UCHAR)(d) << 24))

// Memory comes back zeroed unless POOL_FLAG_UNINITIALIZED is given; null when exhausted.
KPLAT_API PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag);
// Tag 0 frees whatever tag the block carries.
KPLAT_API void ExFreePoolWithTag(PVOID P, ULONG Tag);
KPLAT_API void ExFreePool(PVOID P);
