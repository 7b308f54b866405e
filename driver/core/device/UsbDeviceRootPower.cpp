// Power transitions, removal, the shutdown step and callback broadcasts.
#include "device/UsbDeviceRoot.h"

#include <kx/KxCallbackMessages.h>

#include "appcontext/AppContext.h"

namespace {

// Keeps application contexts, clients and the stored power state in step with power changes.
// OnD0Entry clears the going-away marks before it stores D0; OnD0Exit sets them, stops the
// clients, waits for contexts to leave and then stores D3Final. OnSurpriseRemoval marks and stops
// without that wait.
constexpr int kContextDrainPolls = 50;
constexpr LONGLONG kContextDrainPoll = -50LL * 10000; // 50 ms, relative

} // namespace

NTSTATUS UsbDeviceRoot::OnD0Entry() {
    appContexts.Lock();
    appContexts.ForEachLocked([](AppContext* context) { context->SetGoingAway(false); });
    appContexts.Unlock();
    InterlockedExchange(&powerState, WdfPowerDeviceD0);
    return STATUS_SUCCESS;
}

bool UsbDeviceRoot::MarkContextsGoingAway() {
    appContexts.Lock();
    appContexts.ForEachLocked([](AppContext* context) { context->SetGoingAway(true); });
    // Counted under the same lock as the marking, so the answer fits the contexts just marked.
    bool any = appContexts.Count(true) != 0;
    appContexts.Unlock();
    return any;
}

NTSTATUS UsbDeviceRoot::OnD0Exit() {
    bool hadContexts = MarkContextsGoingAway();
    // Stopping a client waits, so it happens with no lock held.
    StopActiveClients();
    if (hadContexts) {
        // Waits for at most 50 polls of 50 ms, about 2.5 seconds, and leaves early once the list
        // is empty. Contexts still open after that do not hold up the power-down.
        for (int poll = 0; poll < kContextDrainPolls && appContexts.Count(false) != 0; ++poll) {
            LARGE_INTEGER interval;
            interval.QuadPart = kContextDrainPoll;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }
    InterlockedExchange(&powerState, WdfPowerDeviceD3Final);
    return STATUS_SUCCESS;
}

void UsbDeviceRoot::OnSurpriseRemoval() {
    MarkContextsGoingAway();
    StopActiveClients();
}

void UsbDeviceRoot::Shutdown() {
    // The exchange lets the first caller through; a later or concurrent call returns at once,
    // without waiting for the teardown to finish.
    if (InterlockedExchange(&shutDown, 1) != 0)
        return;
    FreeTransferRequests(); // stops the stream and waits for its drain
    FlushCaptureThresholdRequests();
    FlushRenderStreamPointers();
    StopPipes();
}

void UsbDeviceRoot::BroadcastAsioCallback(ULONG code) {
    if (code == static_cast<ULONG>(AsioCallbackCode::DriverResetRequest)) {
        // Released before the list lock is taken, so the two locks are not nested here.
        parametersLock.Acquire();
        ++statistics.resetRequests;
        parametersLock.Release();
    }
    appContexts.Lock();
    appContexts.ForEachLocked([code](AppContext* context) { context->SendAsioCallback(code); });
    appContexts.Unlock();
}

void UsbDeviceRoot::RequestReset() {
    BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::DriverResetRequest));
}
