// Memory descriptor lists and the mapping of locked pages into a process.
#pragma once

#include "kplat/Guarded.h"
#include "kplat/NtStatus.h"

#define PAGE_SIZE 4096
#define PAGE_SHIFT 12
#define ROUND_TO_PAGES(size) (((ULONG_PTR)(size) + PAGE_SIZE - 1) & ~((ULONG_PTR)PAGE_SIZE - 1))
#define BYTES_TO_PAGES(size) (((size) >> PAGE_SHIFT) + (((size) & (PAGE_SIZE - 1)) != 0))

typedef struct _MDL {
    struct _MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    PVOID StartVa;      // page-aligned start
    ULONG ByteCount;
    ULONG ByteOffset;   // offset of the buffer in its first page
    PVOID MappedSystemVa;
    PVOID SimRegion;    // the simulation's record of the described memory
} MDL, *PMDL;

#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;
#define MdlMappingNoExecute 0x40000000u

#define MmGetMdlByteCount(mdl) ((mdl)->ByteCount)
#define MmGetMdlVirtualAddress(mdl) ((PVOID)((PUCHAR)(mdl)->StartVa + (mdl)->ByteOffset))
#define MmGetSystemAddressForMdlSafe(mdl, priority) ((mdl)->MappedSystemVa)

KPLAT_API PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                             BOOLEAN ChargeQuota, PIRP Irp);
KPLAT_API void IoFreeMdl(PMDL Mdl);
KPLAT_API void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// AccessMode KernelMode: the system address. AccessMode UserMode maps into the calling
// process (IRQL <= APC_LEVEL) and raises an exception when the mapping fails, so the call
// must sit in a guarded region (KPLAT_TRY / KPLAT_EXCEPT).
KPLAT_API PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                             MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                             ULONG BugCheckOnFailure, ULONG Priority);
KPLAT_API void MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);
