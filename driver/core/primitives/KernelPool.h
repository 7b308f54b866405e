// The driver's one pair of memory functions: non-paged pool under the tag "Kx52".
#pragma once

#include "kplat/Wdm.h"

constexpr ULONG kKxPoolTag = KPLAT_POOL_TAG('K', 'x', '5', '2');

// Zeroed non-paged memory; null for size 0 or when the pool is exhausted.
void* PoolAllocate(SIZE_T size);
// Frees memory from PoolAllocate; null is ignored.
void PoolFree(void* pointer);

// Object allocation of the kernel drivers goes through the pool functions.
#define KX_POOL_OBJECT                                                                             \
    static void* operator new(size_t size) noexcept { return PoolAllocate(size); }                 \
    static void* operator new[](size_t size) noexcept { return PoolAllocate(size); }               \
    static void operator delete(void* p) noexcept { PoolFree(p); }                                 \
    static void operator delete[](void* p) noexcept { PoolFree(p); }
