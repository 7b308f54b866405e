// Framework memory objects.
#pragma once

#include "kplat/WdfObject.h"

typedef struct _WDFMEMORY_OFFSET {
    size_t BufferOffset;
    size_t BufferLength;
} WDFMEMORY_OFFSET, *PWDFMEMORY_OFFSET;

// Buffer from pool of the given type and tag; *Buffer (optional) receives its address.
KPLAT_API NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES Attributes, POOL_TYPE PoolType,
                                   ULONG PoolTag, size_t BufferSize, WDFMEMORY* Memory,
                                   PVOID* Buffer);
// Wraps caller-owned memory; the memory is not freed with the object.
KPLAT_API NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES Attributes, PVOID Buffer,
                                               size_t BufferSize, WDFMEMORY* Memory);
KPLAT_API PVOID WdfMemoryGetBuffer(WDFMEMORY Memory, size_t* BufferSize);
KPLAT_API NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY SourceMemory, size_t SourceOffset,
                                         PVOID Buffer, size_t NumBytesToCopyTo);
KPLAT_API NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY DestinationMemory, size_t DestinationOffset,
                                           PVOID Buffer, size_t NumBytesToCopyFrom);
