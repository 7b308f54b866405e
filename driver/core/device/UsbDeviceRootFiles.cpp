// Application handles: their contexts and ids.
#include "device/UsbDeviceRoot.h"

#include "appcontext/AppContext.h"

namespace {

// Gives an opened handle an application context with an id, and takes it away again on close.
// OnFileCreate builds the context, ListWithFreeId finds an id and lists it, and only a listed
// context is attached to the file context and started. OnFileClose undoes this and gives up ASIO
// ownership and client blocking on the way. OnFileCleanup walks the whole list, so requests of the
// closing handle are cancelled in other contexts too.
constexpr ULONG kAppIdCount = kLastAppId - kFirstAppId + 1;

} // namespace

ULONG UsbDeviceRoot::NextAppId() {
    for (;;) {
        // Returns the old counter value and stores its successor, trying again if another thread
        // changed the counter in between. At kLastAppId it returns that id and stores kFirstAppId.
        LONG current = ReadAcquire(&nextAppId);
        LONG next =
            current >= static_cast<LONG>(kLastAppId) ? static_cast<LONG>(kFirstAppId) : current + 1;
        if (InterlockedCompareExchange(&nextAppId, next, current) == current)
            return static_cast<ULONG>(current);
    }
}

bool UsbDeviceRoot::ListWithFreeId(AppContext* context) {
    // The lock is held from the search until Add, so two opens cannot settle on the same id.
    appContexts.Lock();
    ULONG id = 0;
    // An id that wrapped round is skipped while an open context still holds it.
    for (ULONG tries = 0; tries < kAppIdCount; ++tries) {
        ULONG candidate = NextAppId();
        if (appContexts.FindById(candidate, true) == nullptr) {
            id = candidate;
            break;
        }
    }
    bool listed = false;
    // An id of 0 means that no try found a free one; the context then stays unlisted.
    if (id != 0) {
        context->SetId(id);
        listed = appContexts.Add(context, true);
    }
    appContexts.Unlock();
    return listed;
}

NTSTATUS UsbDeviceRoot::OnFileCreate(FILE_CONTEXT* fileContext) {
    NTSTATUS status = LoadParameters();
    if (fileContext->appContext != nullptr)
        return status;
    auto* context = new AppContext(0, 1, fileContext->openerProcessId);
    // Without a context the handle still gets the status of LoadParameters, which is why
    // OnFileClose accepts a null context.
    if (context == nullptr) {
        KPLAT_TRACE_ERROR("no memory for an application context");
        return status;
    }
    if (!ListWithFreeId(context)) {
        KPLAT_TRACE_ERROR("application context not listed");
        context->Shutdown();
        context->Release();
        return status;
    }
    fileContext->appContext = context;
    context->Start();
    return status;
}

NTSTATUS UsbDeviceRoot::OnFileClose(FILE_CONTEXT* fileContext) {
    NTSTATUS status = SaveParameters(kSaveReasonFileClose);
    AppContext* context = fileContext->appContext;
    if (context == nullptr)
        return status;
    // Unlisting comes first, so list walks no longer reach a context that is being torn down.
    appContexts.Remove(context);
    if (context->IsAsioOwner())
        ReleaseAsioOwnership(context);
    if (context->IsAudioBlocker())
        UnblockClients(context);
    context->Shutdown();
    // Cleared before the release, after which the context may no longer exist.
    fileContext->appContext = nullptr;
    context->Release();
    return status;
}

void UsbDeviceRoot::ReleaseAsioOwnership(AppContext* context) {
    context->SetAsioOwner(false);
}

void UsbDeviceRoot::OnFileCleanup(WDFFILEOBJECT fileObject) {
    appContexts.Lock();
    appContexts.ForEachLocked([fileObject](AppContext* context) {
        context->CompleteRequestsOfFile(fileObject, STATUS_CANCELLED);
    });
    appContexts.Unlock();
}
