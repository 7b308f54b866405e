// Stream start and stop with references, the drain, and the timing rules a model may
// override.
#include "device/UsbDeviceRoot.h"

namespace {

// With a pause of 1 ms each, this makes a wait of about two seconds or more.
constexpr int kDrainPolls = 2000;
// Negative, which KeDelayExecutionThread takes as a time from now and not as an absolute one.
constexpr LONGLONG kDrainPoll = WDF_REL_TIMEOUT_IN_MS(1);

// Puts the thread to sleep, so it must not be called with a spin lock held or at DISPATCH_LEVEL.
void Pause() {
    LARGE_INTEGER interval;
    interval.QuadPart = kDrainPoll;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

} // namespace

// High speed has eight microframes to a frame, each with its own packet: 6 frames are 48 packets
// there and 6 otherwise.
ULONG UsbDeviceRoot::PacketsForFrames(ULONG frames) {
    return atHighSpeed ? frames * 8 : frames;
}

// While a stream runs this is the number fixed at its start; only an idle device works it out
// afresh.
ULONG UsbDeviceRoot::GetTransfersInFlight() {
    if (ReadAcquire(&streamState) > kStreamIdle)
        return stream.pairsInFlight;
    if (atHighSpeed)
        return 3;
    return GetPacketsPerQuantum() == 1 ? 6 : 4;
}

// Only the first start sets the stream up; later ones add a reference that a StopStream has to
// match.
NTSTATUS UsbDeviceRoot::StartStream() {
    streamLock.Acquire();
    if (ReadAcquire(&streamState) > kStreamIdle) {
        ++stream.references;
        streamLock.Release();
        return STATUS_SUCCESS;
    }
    LONG ppq = GetPacketsPerQuantum();
    if (ppq < 1)
        ppq = 1;
    // The URBs and buffers are allocated for this many frames, so a larger quantum would not fit.
    if (ppq > static_cast<LONG>(kLargestQuantumFrames))
        ppq = kLargestQuantumFrames;
    InterlockedExchange(&activePacketsPerQuantum, ppq);
    // Requests of the last stream may still be with the host controller and cannot be sent again
    // yet. This return comes before the reference is counted, so a refused start needs no
    // StopStream.
    if (ReadAcquire(&stream.transfersInFlight) != 0 || !stream.requestsAllocated) {
        streamLock.Release();
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    stream.lastQuantumTime = 0;
    stream.thisQuantumTime = 0;
    stream.firstQuantum = true;
    // Taken inside the stream lock; code that needs both must keep this order.
    parametersLock.Acquire();
    statistics.measuredMaxIsocInterruptTimeMs = 0.0f;
    parametersLock.Release();
    // Has to come before the state changes: once it is starting, GetTransfersInFlight would return
    // the number of the previous stream.
    ULONG pairs = GetTransfersInFlight();
    stream.pairsInFlight = pairs < 1 ? 1 : (pairs > kTransferPairs ? kTransferPairs : pairs);
    InterlockedExchange(&streamState, kStreamStarting);
    ++stream.references;
    streamLock.Release();
    // Sending takes the stream lock itself; a stop in between leaves the pairs unsent.
    StartIsochStream();
    return STATUS_SUCCESS;
}

void UsbDeviceRoot::StartIsochStream() {
    ULONG frame = 0;
    NTSTATUS status = WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usbDevice, &frame);
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_ERROR("WdfUsbTargetDeviceRetrieveCurrentFrameNumber: 0x%08x",
                          static_cast<unsigned>(status));
    streamLock.Acquire();
    // The lead leaves time to send the first pair before its frame comes: at frame 1000 the
    // schedule starts at 1003.
    stream.nextStartFrame = frame + kScheduleLead;
    stream.nextSequence = 0;
    stream.nextToProcess = 0;
    stream.processing = false;
    for (TransferPair& pair : stream.pairs) {
        pair.completed = false;
        pair.error = false;
        pair.parked = false;
    }
    // Copied under the lock, because the loop below runs without it.
    const ULONG count = stream.pairsInFlight;
    streamLock.Release();
    for (ULONG i = 0; i < count; ++i) {
        TransferPair& pair = stream.pairs[i];
        // Clears what the last stream left, so the first OUT transfers carry zeros.
        RtlZeroMemory(pair.in.buffer, pair.in.bufferBytes);
        RtlZeroMemory(pair.out.buffer, pair.out.bufferBytes);
        SubmitTransfers(&pair, false);
    }
}

NTSTATUS UsbDeviceRoot::StopStream(bool lockHeld) {
    if (!lockHeld)
        streamLock.Acquire();
    // A surplus stop leaves the count at 0. After two starts, the first stop only lowers it to 1
    // and the second one ends the stream.
    if (stream.references > 0)
        --stream.references;
    const bool stopping = ReadAcquire(&streamState) > kStreamIdle && stream.references == 0;
    if (stopping)
        InterlockedExchange(&streamState, kStreamIdle);
    if (!lockHeld)
        streamLock.Release();
    // Completions now only drain. A caller holding the lock, or above PASSIVE_LEVEL, cannot
    // wait: the next start is refused until the drain is over, and the transfers are freed
    // only after WaitForStreamDrain.
    if (stopping && !lockHeld && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        for (int poll = 0; poll < kDrainPolls && ReadAcquire(&stream.transfersInFlight) != 0;
             ++poll)
            Pause();
        if (ReadAcquire(&stream.transfersInFlight) != 0)
            KPLAT_TRACE_ERROR("stream stop: %ld transfers still in flight after 2 s",
                              static_cast<long>(ReadAcquire(&stream.transfersInFlight)));
    }
    return 0;
}

// Waits quietly first, then cancels what is left. Expects the stream to be stopped already, as
// completions only drain once it is idle.
void UsbDeviceRoot::WaitForStreamDrain() {
    for (int poll = 0; poll < kDrainPolls && ReadAcquire(&stream.transfersInFlight) != 0; ++poll)
        Pause();
    // Has no time limit on purpose of its callers' needs: returning early would let them free
    // memory still in use. The trace appears in the first round and then once in every 2000.
    for (ULONG round = 0; ReadAcquire(&stream.transfersInFlight) != 0; ++round) {
        if (round % kDrainPolls == 0)
            KPLAT_TRACE_ERROR("stream drain: cancelling %ld transfers",
                              static_cast<long>(ReadAcquire(&stream.transfersInFlight)));
        for (TransferPair& pair : stream.pairs) {
            if (pair.in.request != nullptr)
                WdfRequestCancelSentRequest(pair.in.request);
            if (pair.out.request != nullptr)
                WdfRequestCancelSentRequest(pair.out.request);
        }
        Pause();
    }
}
