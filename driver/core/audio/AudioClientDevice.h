// What an audio client needs of its device. The audio device base implements it;
// the clients' own tests bring a fake.
#pragma once

#include "device/ClientFormat.h"
#include "kplat/Wdm.h"
#include "parameters/ParameterStore.h"

class AudioClientDevice {
  public:
    virtual ~AudioClientDevice() = default;

    // Each active client holds one stream reference. Called under the client lock
    // (DISPATCH_LEVEL): STATUS_PENDING when the worker starts the stream.
    virtual NTSTATUS StartStream() = 0;
    virtual NTSTATUS StopStream(bool lockHeld) = 0;
    // Re-designs the converters of the client kind. PASSIVE_LEVEL, no lock held.
    virtual void SetClientFormat(ULONG kind, const ClientFormat& format) = 0;
    // Any IRQL <= DISPATCH_LEVEL.
    virtual void BroadcastAsioCallback(ULONG code) = 0;
    virtual void RequestReset() = 0;
    virtual LONG GetActivePacketsPerQuantum() = 0;
    virtual LONG GetPacketsPerQuantum() = 0;
    // The configured packets per quantum, 1..6, for the next stream start.
    virtual void SetPacketsPerQuantum(LONG packets) = 0;
    // Performance-counter time of the quantum being processed.
    virtual LONGLONG QuantumTime() = 0;
    // The device's channels, at most 20 each.
    virtual ULONG CaptureChannelCount() = 0;
    virtual ULONG RenderChannelCount() = 0;
    // The driver's Parameters key. PASSIVE_LEVEL.
    virtual ParameterStore& ClientSettings() = 0;
    // The parked AVStream requests (DISPATCH_LEVEL at most).
    virtual NTSTATUS CompleteCaptureThresholdRequest() = 0;
    virtual NTSTATUS CompleteRenderStreamPointers(ULONG bytes) = 0;
    virtual NTSTATUS FlushCaptureThresholdRequests() = 0;
    virtual NTSTATUS FlushRenderStreamPointers() = 0;
};
