// A small model class for the core's tests: registers the messages the models serve
// and answers a few of them, so that the dispatch can be exercised end to end.
#pragma once

#include <atomic>

#include "device/AudioDeviceBase.h"

inline constexpr USHORT kTestModelProductId = 0xA361;
// A product id the test factory has no model class for.
inline constexpr USHORT kTestUnknownProductId = 0xA367;

// Marks the message ids the models serve as supported.
void MarkServedMessages(UsbDeviceRoot& device);

class TestModelDevice : public AudioDeviceBase {
  public:
    explicit TestModelDevice(WDFDEVICE device) : AudioDeviceBase(device) {}
    ~TestModelDevice() override;

    NTSTATUS RegisterSupportedMessages() override;
    // IM_AUDIO_GET_PPQ: a 16-byte reply by the reply rules.
    NTSTATUS OnAudioGetPpq(KX_MESSAGE_OPERATION_ARGS) override;
    // IM_ASIO_START: no payload, no reply; waits as a model's start does.
    NTSTATUS OnAsioStart(KX_MESSAGE_OPERATION_ARGS) override;
    std::atomic<int> asioStartIrql{-1};
    NTSTATUS OnSimulateCallback(KX_MESSAGE_OPERATION_ARGS) override;
    // AVSM_GET_PID: the product id.
    NTSTATUS OnAvsmGetPid(KX_AVSM_OPERATION_ARGS) override;
    // Internal model codes answer with this status, so that a test sees which operation a
    // request reached.
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength, size_t inputLength,
                            ULONG_PTR* bytes) override;

    static constexpr NTSTATUS kModelRequestStatus = STATUS_NOT_SUPPORTED;

    // Records the file context of the latest application handle.
    NTSTATUS OnFileCreate(FILE_CONTEXT* fileContext) override;
    std::atomic<FILE_CONTEXT*> lastOpened{nullptr};

    // Counts the ASIO ownerships ended by a close.
    void ReleaseAsioOwnership(AppContext* context) override;
    std::atomic<int> ownershipsReleased{0};

    // Records when the model's pipes were stopped.
    NTSTATUS StopPipes() override;

    // Order of the model's last lifecycle events: each takes the next step number.
    static std::atomic<int> step;
    static std::atomic<int> stopPipesStep;
    static std::atomic<int> destroyedStep;
    static void ResetSteps();

    // For tests that look inside.
    using UsbDeviceRoot::capabilities;
};

