/*
 * Follows a file object from open to close. For an application handle the open tells the model and
 * maps the application buffer into user space; cleanup tells the model and then removes that
 * mapping. FILE_CONTEXT holds the mapping of one handle, while applicationMappings in
 * DEVICE_CONTEXT counts those of all handles. The device's context cleanup reads that count to
 * decide whether the buffer may be freed, so each increment needs exactly one decrement.
 */
#include <kx/KxBufferLayout.h>
#include <kx/KxDeviceInterface.h>

#include "device/UsbDeviceRoot.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"

namespace {

// Maps the whole application buffer into the calling process. The dashboard is cleared;
// the ASIO area is left as it is, since another application may be streaming through it.
void MapApplicationBuffer(DEVICE_CONTEXT* device, FILE_CONTEXT* file) {
    if (device->applicationBuffer == nullptr)
        return;
    RtlZeroMemory(device->applicationBuffer, kDriverDashboardSize);
    PMDL mdl = IoAllocateMdl(device->applicationBuffer, device->applicationBufferSize, FALSE, FALSE,
                             nullptr);
    if (mdl == nullptr) {
        KPLAT_TRACE_ERROR("no MDL for the application buffer");
        return;
    }
    // Fills in the page list without locking pages, which is valid only because the buffer comes
    // from non-paged pool.
    MmBuildMdlForNonPagedPool(mdl);
    // A user-mode mapping that fails raises an exception.
    PVOID user = nullptr;
    NTSTATUS fault = STATUS_SUCCESS;
    KPLAT_TRY {
        user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE,
                                            NormalPagePriority);
    }
    KPLAT_EXCEPT(fault) {
        user = nullptr;
    }
    if (user == nullptr) {
        KPLAT_TRACE_ERROR("mapping of the application buffer failed: 0x%08x",
                          static_cast<unsigned>(fault));
        // file->mdl has not been set yet, so the later unmap finds nothing to do and the count
        // stays as it was.
        IoFreeMdl(mdl);
        return;
    }
    // Counted only once the view exists, to match the decrement in UnmapApplicationBuffer.
    InterlockedIncrement(&device->applicationMappings);
    file->mdl = mdl;
    file->userAddress = user;
    file->mappedBytes = device->applicationBufferSize;
    file->userDashboard = user;
    file->userAsioArea = static_cast<PUCHAR>(user) + kAsioAreaOffset;
}

void UnmapApplicationBuffer(DEVICE_CONTEXT* device, FILE_CONTEXT* file) {
    // A null mdl marks a file without a mapping, such as a callback handle. As it is cleared
    // below, a second call does nothing and the count can't drop twice.
    if (file->mdl == nullptr)
        return;
    if (file->userAddress != nullptr)
        MmUnmapLockedPages(file->userAddress, file->mdl);
    IoFreeMdl(file->mdl);
    file->mdl = nullptr;
    file->userAddress = nullptr;
    file->mappedBytes = 0;
    file->userDashboard = nullptr;
    file->userAsioArea = nullptr;
    if (device != nullptr)
        InterlockedDecrement(&device->applicationMappings);
}

DEVICE_CONTEXT* DeviceContextOf(WDFFILEOBJECT fileObject) {
    WDFDEVICE device = WdfFileObjectGetDevice(fileObject);
    return device != nullptr ? GetDeviceContext(device) : nullptr;
}

} // namespace

bool IsApplicationHandle(WDFFILEOBJECT fileObject) {
    PUNICODE_STRING name = WdfFileObjectGetFileName(fileObject);
    // Length is in bytes, not characters: a backslash and the 13 characters of the reference
    // string make 14 characters, or 28 bytes. A longer name is not an application handle.
    return name != nullptr && name->Length == kConduixDeviceFileNameLength * sizeof(WCHAR);
}

void EvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject) {
    DEVICE_CONTEXT* device = GetDeviceContext(Device);
    FILE_CONTEXT* file = GetFileContext(FileObject);
    // Taken from the IRP rather than from the current process, as the callback need not run in the
    // requestor's context. It is recorded for callback handles too.
    if (file != nullptr)
        file->openerProcessId = IoGetRequestorProcessId(WdfRequestWdmGetIrp(Request));
    if (device != nullptr && file != nullptr && IsApplicationHandle(FileObject)) {
        if (device->device != nullptr)
            device->device->OnFileCreate(file);
        if (file->mdl == nullptr)
            MapApplicationBuffer(device, file);
    }
    // The open succeeds even without a model object or a mapping; the address fields then stay
    // null.
    WdfRequestComplete(Request, STATUS_SUCCESS);
}

void EvtFileClose(WDFFILEOBJECT FileObject) {
    DEVICE_CONTEXT* device = DeviceContextOf(FileObject);
    FILE_CONTEXT* file = GetFileContext(FileObject);
    if (device == nullptr || file == nullptr || device->device == nullptr ||
        !IsApplicationHandle(FileObject))
        return;
    device->device->OnFileClose(file);
}

void EvtFileCleanup(WDFFILEOBJECT FileObject) {
    // The model hears of the cleanup first, while the view is still mapped. The unmapping follows
    // even without a model object, since a mapping depends only on the buffer.
    DEVICE_CONTEXT* device = DeviceContextOf(FileObject);
    if (device != nullptr && device->device != nullptr)
        device->device->OnFileCleanup(FileObject);
    FILE_CONTEXT* file = GetFileContext(FileObject);
    if (file != nullptr)
        UnmapApplicationBuffer(device, file);
}

void EvtFileContextCleanup(WDFOBJECT Object) {
    GetFileContext(Object);
}
