// A device for the audio clients' own tests: counts stream references, format designs,
// callbacks and completed AVStream requests.
#pragma once

#include <vector>

#include "audio/AudioClientDevice.h"
#include "parameters/tests/FakeParameterStore.h"

// Overrides either count what the client did or return a public field that a test can set
// beforehand. No call does real work, so a test decides every answer and reads the effects
// straight from the fields.
class FakeClientDevice final : public AudioClientDevice {
  public:
    NTSTATUS StartStream() override {
        // Counted before the status is returned, so a start made to fail through startStatus still
        // raises the count.
        ++streamReferences;
        return startStatus;
    }
    NTSTATUS StopStream(bool) override {
        // There is no floor: a stop without a matching start shows as a negative count.
        --streamReferences;
        return STATUS_SUCCESS;
    }
    void SetClientFormat(ULONG kind, const ClientFormat& format) override {
        // Designs are kept in call order, which lets tests check both how many there were and
        // which format came when.
        designs.push_back({kind, format});
    }
    void BroadcastAsioCallback(ULONG code) override { callbacks.push_back(code); }
    void RequestReset() override { ++resets; }
    LONG GetActivePacketsPerQuantum() override { return activePackets; }
    LONG GetPacketsPerQuantum() override { return packets; }
    // Changes only the configured count; activePackets stays as the test set it.
    void SetPacketsPerQuantum(LONG value) override { packets = value; }
    LONGLONG QuantumTime() override { return time; }
    ULONG CaptureChannelCount() override { return captureChannels; }
    ULONG RenderChannelCount() override { return renderChannels; }
    ParameterStore& ClientSettings() override { return store; }
    NTSTATUS CompleteCaptureThresholdRequest() override {
        ++captureCompletions;
        return STATUS_SUCCESS;
    }
    NTSTATUS CompleteRenderStreamPointers(ULONG bytes) override {
        // Adds up over all calls, so tests compare it with the total number of bytes consumed.
        renderBytesCompleted += bytes;
        return STATUS_SUCCESS;
    }
    NTSTATUS FlushCaptureThresholdRequests() override {
        ++captureFlushes;
        return STATUS_SUCCESS;
    }
    NTSTATUS FlushRenderStreamPointers() override {
        ++renderFlushes;
        return STATUS_SUCCESS;
    }

    struct Design {
        ULONG kind;
        ClientFormat format;
    };
    NTSTATUS startStatus = STATUS_SUCCESS;
    int streamReferences = 0;
    std::vector<Design> designs;
    std::vector<ULONG> callbacks;
    int resets = 0;
    LONG activePackets = 1;
    LONG packets = 1;
    LONGLONG time = 0;
    // Set the channel counts before creating a client if its limits should follow them.
    ULONG captureChannels = 2;
    ULONG renderChannels = 2;
    FakeParameterStore store;
    int captureCompletions = 0;
    ULONG renderBytesCompleted = 0;
    int captureFlushes = 0;
    int renderFlushes = 0;
};
