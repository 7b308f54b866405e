// Completion of isochronous transfers: the pair's counts, then its quantum is processed in
// order. Completions of different pairs may run at once; the first to find no processing
// under way processes every completed quantum in order and resubmits it, the others only
// hand theirs over. DISPATCH_LEVEL (or the sender's IRQL for a send that failed).
#include "device/UsbDeviceRoot.h"

#include <kx/KxCallbackMessages.h>

namespace {

// Either status means the device is no longer there, so its pair is parked and not sent again.
// Other errors still let the pair be processed and resubmitted.
bool DeviceGone(NTSTATUS status) {
    return status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE;
}

double Absolute(double x) {
    return x < 0 ? -x : x;
}

} // namespace

// SendTransfer calls this before it reports the failed send as a completion. With parked set,
// SubmitTransfers returns early for this pair, so a send that keeps failing cannot loop through
// completion and resubmission.
void UsbDeviceRoot::OnSendFailed(TransferPair* pair) {
    streamLock.Acquire();
    pair->parked = true;
    streamLock.Release();
}

void UsbDeviceRoot::OnTransferComplete(WDFREQUEST request, PWDF_REQUEST_COMPLETION_PARAMS parameters,
                                       TransferPair* pair) {
    const NTSTATUS io = parameters->IoStatus.Status;
    const PWDF_USB_REQUEST_COMPLETION_PARAMS usb = parameters->Parameters.Usb.Completion;
    const USBD_STATUS usbd = usb != nullptr ? usb->UsbdStatus : USBD_STATUS_SUCCESS;
    InterlockedIncrement(&stream.completions);
    const bool error = usbd != USBD_STATUS_SUCCESS || io != STATUS_SUCCESS;
    const bool gone = DeviceGone(io);
    // SubmitTransfers raised the count by 2, one for IN and one for OUT, so only the later of the
    // two completions sees 0 and may hand the pair over.
    const LONG left = InterlockedDecrement(&pair->outstanding);

    streamLock.Acquire();
    // Either transfer can set the flag and neither clears it here, so an error in the first
    // completion still reaches the quantum when the second one succeeds.
    if (error)
        pair->error = true;
    if (gone)
        pair->parked = true;
    const bool take = left == 0 && ReadAcquire(&streamState) > kStreamIdle && !gone;
    if (take)
        pair->completed = true;
    // Tested and set under one hold of the lock, so two completions cannot both become the
    // processor.
    const bool process = take && !stream.processing;
    if (process)
        stream.processing = true;
    streamLock.Release();

    if (process)
        ProcessCompletedQuanta();
    // Last, so that a drain never sees zero before the resubmission above was counted.
    InterlockedDecrement(&stream.transfersInFlight);
}

void UsbDeviceRoot::ProcessCompletedQuanta() {
    for (;;) {
        streamLock.Acquire();
        TransferPair* next = nullptr;
        // If pair 6 completes before pair 5, it stays marked and is skipped here. Once 5 has been
        // processed, a later turn of the outer loop picks up 6.
        for (TransferPair& pair : stream.pairs)
            if (pair.completed && pair.sequence == stream.nextToProcess)
                next = &pair;
        // The search and the clearing of processing share one hold of the lock. A completion is
        // therefore either found by this search or sees processing false and starts the loop
        // itself, and none is left stranded.
        if (next == nullptr || ReadAcquire(&streamState) <= kStreamIdle) {
            stream.processing = false;
            streamLock.Release();
            return;
        }
        next->completed = false;
        const bool error = next->error;
        next->error = false;
        ++stream.nextToProcess;
        streamLock.Release();

        // The lock must be free here, because SubmitTransfers acquires it again and processing may
        // take long.
        ProcessQuantum(next, error);
        SubmitTransfers(next, false);
    }
}

void UsbDeviceRoot::ProcessQuantum(TransferPair* pair, bool error) {
    const DeviceSettings current = Settings();
    const LONG active = ReadAcquire(&activePacketsPerQuantum);
    if (current.FaultInjectionEnabled() &&
        static_cast<ULONG>(ReadAcquire(&stream.completions)) % current.holdOffPeriod == 0) {
        // A late interrupt on purpose.
        LARGE_INTEGER frequency;
        const LONGLONG start = KeQueryPerformanceCounter(&frequency).QuadPart;
        // Milliseconds become counter ticks: at 10,000,000 ticks a second, 3 ms is 30,000 ticks.
        // Multiplying first keeps the fraction that an early division would drop.
        const LONGLONG until = start + frequency.QuadPart * current.holdOffMs / 1000;
        while (KeQueryPerformanceCounter(nullptr).QuadPart < until) {
        }
    }
    stream.thisQuantumTime = KeQueryPerformanceCounter(nullptr).QuadPart;
    // The first quantum has no predecessor to measure from, so it only sets the starting time.
    if (stream.firstQuantum) {
        stream.firstQuantum = false;
    } else if (performanceFrequency > 0) {
        const double interval = static_cast<double>(stream.thisQuantumTime - stream.lastQuantumTime) /
                                static_cast<double>(performanceFrequency) * 1000.0;
        // One packet stands for one millisecond, so active is also the expected interval. With
        // active 1, intervals of 0 and 2 ms both give d = 1 and count as late; 3 ms gives 2, still
        // not very late; 4 ms gives 3 and is.
        const double d = Absolute(interval - active);
        bool veryLate = false;
        parametersLock.Acquire();
        if (interval > statistics.measuredMaxIsocInterruptTimeMs)
            statistics.measuredMaxIsocInterruptTimeMs = static_cast<float>(interval);
        if (d >= active)
            ++statistics.lateInterrupts;
        if (d > 2.0 * active) {
            ++statistics.veryLateInterrupts;
            veryLate = true;
        }
        parametersLock.Release();
        // The broadcast waits until parametersLock is released; veryLate carries the decision out
        // of the locked section.
        if (veryLate && (current.debugFlags & kDebugFlagResetOnVeryLate) != 0)
            BroadcastAsioCallback(static_cast<ULONG>(AsioCallbackCode::DriverResetRequest));
    }
    stream.lastQuantumTime = stream.thisQuantumTime;
    ++pair->quantumCount;
    pair->packetErrors = 0;
    ProcessTransfer(pair, error);
}
