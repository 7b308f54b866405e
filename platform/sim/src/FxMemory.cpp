// Framework memory objects.
#include <cstdlib>

#include "FxTypes.h"
#include "ksim/Faults.h"

using namespace ksim;
using namespace ksim::detail;

namespace ksim::detail {

// A buffer passed in with owned false stays with whoever supplied it. An owned one came from
// calloc, which is why free is the matching release.
FxMemory::~FxMemory() {
    if (owned)
        free(buffer);
}

} // namespace ksim::detail

namespace {

std::shared_ptr<FxMemory> GetMemory(WDFMEMORY handle, const char* function) {
    return FxGet<FxMemory>(handle, FxType::Memory, function);
}

// Takes over the buffer when owned is true, even on failure: the error path releases it, so a
// caller must not free it again. The out parameter is written on success alone, and callers clear
// it beforehand.
NTSTATUS CreateMemory(PWDF_OBJECT_ATTRIBUTES attributes, void* buffer, size_t size, bool owned,
                      WDFMEMORY* out, const char* function) {
    auto memory = std::make_shared<FxMemory>();
    memory->buffer = buffer;
    memory->size = size;
    memory->owned = owned;
    // The driver is the parent used when the attributes name none, so such memory is deleted along
    // with it.
    auto driver = CurrentDriver();
    NTSTATUS status = FxRegister(memory, attributes, driver.get(), function);
    if (!NT_SUCCESS(status)) {
        // Cleared before the free because the object is destroyed on return, and its destructor
        // would otherwise free the same buffer a second time.
        memory->owned = false;
        if (owned)
            free(buffer);
        return status;
    }
    *out = static_cast<WDFMEMORY>(memory->Handle());
    return STATUS_SUCCESS;
}

} // namespace

KPLAT_API NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType,
                                   ULONG poolTag, size_t size, WDFMEMORY* out, PVOID* buffer) {
    *out = nullptr;
    if (buffer)
        *buffer = nullptr;
    // Paged memory may be touched up to APC_LEVEL; every other pool type here gets the
    // DISPATCH_LEVEL limit.
    if (poolType == PagedPool)
        CheckIrqlAtMost(APC_LEVEL, "WdfMemoryCreate (paged)");
    else
        CheckIrqlAtMost(DISPATCH_LEVEL, "WdfMemoryCreate");
    if (size == 0)
        return STATUS_INVALID_PARAMETER;
    // The injected failure comes before the allocation, so there is nothing to undo.
    if (SimFaults::ShouldFail("WdfMemoryCreate"))
        return STATUS_INSUFFICIENT_RESOURCES;
    void* memory = calloc(1, size);
    if (!memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = CreateMemory(attributes, memory, size, true, out, "WdfMemoryCreate");
    // After a failure the allocation has already been freed, so the caller's pointer has to stay
    // null.
    if (NT_SUCCESS(status) && buffer)
        *buffer = memory;
    return status;
}

// The caller keeps ownership, so the buffer must outlive the memory object.
KPLAT_API NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer,
                                               size_t size, WDFMEMORY* out) {
    *out = nullptr;
    if (!buffer || size == 0)
        return STATUS_INVALID_PARAMETER;
    if (SimFaults::ShouldFail("WdfMemoryCreatePreallocated"))
        return STATUS_INSUFFICIENT_RESOURCES;
    return CreateMemory(attributes, buffer, size, false, out, "WdfMemoryCreatePreallocated");
}

KPLAT_API PVOID WdfMemoryGetBuffer(WDFMEMORY handle, size_t* size) {
    auto memory = GetMemory(handle, "WdfMemoryGetBuffer");
    if (size)
        *size = memory ? memory->size : 0;
    return memory ? memory->buffer : nullptr;
}

KPLAT_API NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY handle, size_t offset, PVOID buffer,
                                         size_t count) {
    auto memory = GetMemory(handle, "WdfMemoryCopyToBuffer");
    if (!memory)
        return STATUS_INVALID_HANDLE;
    // Subtracting instead of adding offset and count avoids wraparound. With size 16 and offset
    // 12, a count of 8 exceeds the remaining 4 and is refused; offset 20 fails the first test
    // before 16 - 20 could wrap. Offset 16 with count 0 passes.
    if (offset > memory->size || count > memory->size - offset)
        return STATUS_INVALID_BUFFER_SIZE;
    memcpy(buffer, static_cast<uint8_t*>(memory->buffer) + offset, count);
    return STATUS_SUCCESS;
}

KPLAT_API NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY handle, size_t offset, PVOID buffer,
                                           size_t count) {
    auto memory = GetMemory(handle, "WdfMemoryCopyFromBuffer");
    if (!memory)
        return STATUS_INVALID_HANDLE;
    // Same order as in the copy out: the offset test must come first to keep the subtraction from
    // wrapping.
    if (offset > memory->size || count > memory->size - offset)
        return STATUS_INVALID_BUFFER_SIZE;
    memcpy(static_cast<uint8_t*>(memory->buffer) + offset, buffer, count);
    return STATUS_SUCCESS;
}

namespace {

// Wraps a request's buffer in a memory object parented to the request.
NTSTATUS WrapRequestBuffer(WDFREQUEST requestHandle, NTSTATUS status, PVOID buffer, size_t length,
                           WDFMEMORY* out, const char* site) {
    // Callers pass their retrieval status straight in, so a failed retrieval ends here with no
    // object created.
    if (!NT_SUCCESS(status))
        return status;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Deleting the request then deletes this object too, through the child walk in FxDelete, while
    // the unowned buffer is left alone.
    attributes.ParentObject = requestHandle;
    return CreateMemory(&attributes, buffer, length, false, out, site);
}

} // namespace

KPLAT_API NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST requestHandle, WDFMEMORY* out) {
    *out = nullptr;
    PVOID buffer = nullptr;
    size_t length = 0;
    // The 1 is the minimum length asked for. Each successful call creates a further memory object
    // over the same request.
    NTSTATUS status = WdfRequestRetrieveInputBuffer(requestHandle, 1, &buffer, &length);
    return WrapRequestBuffer(requestHandle, status, buffer, length, out,
                             "WdfRequestRetrieveInputMemory");
}

KPLAT_API NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST requestHandle, WDFMEMORY* out) {
    *out = nullptr;
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(requestHandle, 1, &buffer, &length);
    return WrapRequestBuffer(requestHandle, status, buffer, length, out,
                             "WdfRequestRetrieveOutputMemory");
}
