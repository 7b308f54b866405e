#include "primitives/KernelPool.h"

void* PoolAllocate(SIZE_T size) {
    if (size == 0)
        return nullptr;
    return ExAllocatePool2(POOL_FLAG_NON_PAGED, size, kKxPoolTag);
}

void PoolFree(void* pointer) {
    if (pointer)
        ExFreePoolWithTag(pointer, 0);
}
