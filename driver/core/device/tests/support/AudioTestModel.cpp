/*
 * Implements the audio test model by passing messages and internal requests to the audio base and
 * keeping only a counted stream state of its own. RunQuantum stands in for a model's processing
 * and drives whichever clients are active.
 */
#include "device/tests/support/AudioTestModel.h"

#include "device/tests/support/TestModelDevice.h"

AudioTestModel::AudioTestModel(WDFDEVICE device) : AudioDeviceBase(device) {}

NTSTATUS AudioTestModel::RegisterSupportedMessages() {
    MarkServedMessages(*this);
    return STATUS_SUCCESS;
}

NTSTATUS AudioTestModel::StartDevice() {
    // If the queues cannot be created, the base is not started and the queue error is returned.
    NTSTATUS status = CreateQueues();
    return NT_SUCCESS(status) ? AudioDeviceBase::StartDevice() : status;
}

NTSTATUS AudioTestModel::StartStream() {
    ++starts;
    // Only the first reference sets the stream state. Two starts followed by two stops take the
    // count through 1, 2, 1 and 0, and the state changes on the first and the last call.
    if (references++ == 0)
        InterlockedExchange(&streamState, 1);
    return STATUS_SUCCESS;
}

NTSTATUS AudioTestModel::StopStream(bool) {
    // A stop without a matching start leaves the count at zero and still succeeds.
    if (references > 0 && --references == 0)
        InterlockedExchange(&streamState, 0);
    return STATUS_SUCCESS;
}

void AudioTestModel::SetClientFormat(ULONG kind, const ClientFormat& format) {
    designs.push_back({kind, format});
}

NTSTATUS AudioTestModel::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                        size_t inputLength, ULONG_PTR* bytes) {
    return OnAudioInternalRequest(code, request, outputLength, inputLength, bytes);
}

// Defines one override per list entry, passing its arguments to the base unchanged.
#define KX_DEFINE_FORWARD(slot, implementation)                                                    \
    NTSTATUS AudioTestModel::slot(KX_MESSAGE_OPERATION_ARGS) {                                     \
        return implementation(deviceContext, fileContext, request, outputLength, inputLength,      \
                              bytes);                                                              \
    }
#define KX_DEFINE_AVSM_FORWARD(slot, implementation)                                               \
    NTSTATUS AudioTestModel::slot(KX_AVSM_OPERATION_ARGS) {                                        \
        return implementation(deviceContext, request, outputLength, inputLength, bytes);           \
    }
KX_AUDIO_TEST_FORWARDS(KX_DEFINE_FORWARD)
KX_AUDIO_TEST_AVSM_FORWARDS(KX_DEFINE_AVSM_FORWARD)

bool AudioTestModel::RunQuantum(ChannelBufferSet* asio, ChannelBufferSet* avStream) {
    KIRQL old;
    // The clients run at DISPATCH_LEVEL here, so nothing called before KeLowerIrql may block or
    // touch pageable memory.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    RecordDashboardEntry(asio != nullptr ? asio : avStream);
    bool moved = false;
    if (asio != nullptr && Asio()->IsActive())
        moved = Asio()->ProcessQuantum(asio) || moved;
    if (avStream != nullptr && AvStream()->IsActive())
        moved = AvStream()->ProcessQuantum(avStream) || moved;
    AdvanceDashboard();
    KeLowerIrql(old);
    return moved;
}
