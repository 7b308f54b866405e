// The audio device base: the dispatch-side operations of the message protocol, the two
// audio clients and the implementation operations of the served messages. Its message
// operations still reject; a model serves a message by overriding the message operation
// with a forwarder to the implementation operation here.
//
// Handlers run at PASSIVE_LEVEL (the default queue's handlers). The quantum helpers run
// in the isochronous completion path (DISPATCH_LEVEL).
#pragma once

#include "audio/AsioClient.h"
#include "audio/AvStreamClient.h"
#include "device/ClientQuantum.h"
#include "device/UsbDeviceRoot.h"

static_assert(kAsioLatencyRows == kLatencyRows && kAsioLatencyColumns == kLatencyColumns,
              "the clients index the device's latency tables");

class AudioDeviceBase : public UsbDeviceRoot {
  public:
    explicit AudioDeviceBase(WDFDEVICE device);
    ~AudioDeviceBase() override;

    NTSTATUS ValidateMessageHeader(WDFREQUEST request) override;
    NTSTATUS OnAvsmMessage(KX_AVSM_OPERATION_ARGS) override;
    NTSTATUS OnMessage(KX_MESSAGE_OPERATION_ARGS) override;
    NTSTATUS OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                          size_t inputLength, ULONG_PTR* bytes) override;
    NTSTATUS OnCallbackRequest(DEVICE_CONTEXT* deviceContext, FILE_CONTEXT* fileContext,
                               WDFREQUEST request) override;
    NTSTATUS OnGetAppContext(KX_MESSAGE_OPERATION_ARGS) override;

    // The root's start, then the two audio clients with their settings and converters.
    NTSTATUS StartDevice() override;
    // Clears the acknowledgements of the attached shared buffers.
    NTSTATUS OnD0Exit() override;
    void StopActiveClients() override;
    // The root's shutdown with the clients stopped first; the manual queues are then
    // forgotten, as the framework deletes them with the device's children.
    void Shutdown() override;
    void ReleaseAsioOwnership(AppContext* context) override;
    void UnblockClients(AppContext* context) override;
    NTSTATUS FlushCaptureThresholdRequests() override;
    NTSTATUS CompleteCaptureThresholdRequest() override;
    NTSTATUS FlushRenderStreamPointers() override;
    NTSTATUS CompleteRenderStreamPointers(ULONG bytes) override;

    // Implementation operations of the served messages.
    virtual NTSTATUS SimulateCallback(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetAsioFormat(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS SetAsioFormat(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetAsioBufferBounds(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS SetAsioPreferredBufferSize(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetAsioLatencies(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetAsioSharedBuffer(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS AttachAsioSharedBuffer(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS StartAsio(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS StopAsio(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS BlockAudio(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetDriverDashboard(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS DebugLoopback(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GenericDebug(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetAudioPpq(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS SetAudioPpq(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS GetAudioFormat(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS SetAvStreamFormat(KX_AVSM_OPERATION_ARGS);
    virtual NTSTATUS GetAvStreamSharedBuffer(KX_AVSM_OPERATION_ARGS);
    virtual NTSTATUS AttachAvStreamSharedBuffer(KX_AVSM_OPERATION_ARGS);
    virtual NTSTATUS StartAvStreamPin(KX_AVSM_OPERATION_ARGS);
    virtual NTSTATUS StopAvStreamPin(KX_AVSM_OPERATION_ARGS);
    virtual NTSTATUS GetProductId(KX_AVSM_OPERATION_ARGS);
    // The AVStream driver's internal codes (capture threshold, render stream pointer,
    // channel parameters); a model's OnModelRequest forwards them here.
    virtual NTSTATUS OnAudioInternalRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                            size_t inputLength, ULONG_PTR* bytes);
    virtual NTSTATUS SetCaptureThreshold(WDFREQUEST request, size_t inputLength);
    virtual NTSTATUS QueueRenderStreamPointer(WDFREQUEST request, size_t inputLength);
    virtual NTSTATUS GetChannelParameters(bool render, WDFREQUEST request, size_t outputLength,
                                          size_t inputLength, ULONG_PTR* bytes);
    virtual NTSTATUS SetChannelParameters(bool render, WDFREQUEST request, size_t inputLength);

    // Designs the client kind's converters for its format (PASSIVE_LEVEL, no lock held).
    void SetClientFormat(ULONG kind, const ClientFormat& format) override;
    // The audio clients with their settings and converters; once (PASSIVE_LEVEL).
    NTSTATUS CreateAudioClients() override;
    // Bytes of each channel buffer of the processing stages (PASSIVE_LEVEL, at client
    // creation); models give their own. Never less than one quantum of 6 packets needs
    // at the highest client rate and sample size.
    virtual ULONG ChannelBufferBytes();

    // Once a quantum, in the isochronous completion path (DISPATCH_LEVEL).
    // The device stages of the quantum, render cleared; null without clients.
    ChannelBufferSet* BeginClientQuantum();
    // The active clients over frames device frames of the device capture stage: converted
    // to each client's format, exchanged with its shared buffer, its render converted back;
    // the AVStream render mixed into the ASIO render at the render levels and mutes
    // (samples of mixBits). The set then points at the device stages again.
    void RunClientsQuantum(ULONG frames, ULONG mixBits);
    ClientQuantum* Quantum() const { return _quantum; }
    void RecordDashboardEntry(ChannelBufferSet* buffers);
    void AdvanceDashboard();
    // The AVStream render (mix source, per device render channel) added to the device's
    // render channels at each channel's level and mute.
    void MixAvStreamRender(ChannelBufferSet* deviceRender, const ChannelBufferSet* mixSource,
                           ULONG bits, ULONG frames);

    AsioClient* Asio() const { return static_cast<AsioClient*>(asioClient); }
    AvStreamClient* AvStream() const { return static_cast<AvStreamClient*>(avStreamClient); }
    bool AudioBlocked() const { return ReadAcquire(&audioBlocked) != 0; }


    // USB requests (usb/). PASSIVE_LEVEL.
    // Serialised: a second caller fails at once with STATUS_UNSUCCESSFUL. Data stages are
    // retried every 1 ms while the device answers nothing or times out.
    NTSTATUS SendControlTransfer(UsbSetupPacket* setup, PVOID data) override;
    // IM_USB_CONTROL_PACKET.
    virtual NTSTATUS SendUsbControlPacket(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS SetConfigurationDescriptor();
    // Records the endpoints of the interface's alternate setting (see UsbEndpointRecords).
    virtual NTSTATUS FindInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting);
    // Ends a running control transfer and refuses new ones; returns once none runs.
    void AbortControlTransfers();

  protected:
    // What the clients see of this device.
    class ClientPort final : public AudioClientDevice {
      public:
        explicit ClientPort(AudioDeviceBase& device) : _device(device) {}
        NTSTATUS StartStream() override;
        NTSTATUS StopStream(bool lockHeld) override;
        void SetClientFormat(ULONG kind, const ClientFormat& format) override;
        void BroadcastAsioCallback(ULONG code) override;
        void RequestReset() override;
        LONG GetActivePacketsPerQuantum() override;
        LONG GetPacketsPerQuantum() override;
        void SetPacketsPerQuantum(LONG packets) override;
        LONGLONG QuantumTime() override;
        ULONG CaptureChannelCount() override;
        ULONG RenderChannelCount() override;
        ParameterStore& ClientSettings() override;
        NTSTATUS CompleteCaptureThresholdRequest() override;
        NTSTATUS CompleteRenderStreamPointers(ULONG bytes) override;
        NTSTATUS FlushCaptureThresholdRequests() override;
        NTSTATUS FlushRenderStreamPointers() override;

      private:
        AudioDeviceBase& _device;
    };

    void DestroyAudioClients();
    // Serialises the clients' starts and stops (PASSIVE_LEVEL).
    void LockClients();
    void UnlockClients();
    // Completes every request of a manual queue with STATUS_UNSUCCESSFUL.
    NTSTATUS FlushQueue(WDFQUEUE queue);
    // Sets packetsPerQuantum in the settings (1..6).
    void StoreConfiguredPacketsPerQuantum(LONG packets);
    // The performance-counter time of the quantum being processed (DISPATCH_LEVEL).
    LONGLONG CurrentQuantumTime();

    ClientPort _clientPort{*this};
    // Buffers and converters of the clients' quanta; created with the clients, freed with
    // them once no stream runs. Written at PASSIVE_LEVEL before the first stream.
    ClientQuantum* _quantum = nullptr;
    LONG audioBlocked = 0;       // interlocked; set by IM_BLOCK_AUDIO, never cleared
    KEVENT _clientGate;          // synchronisation event: starts and stops of the clients
    LONG _debugStreamReference = 0; // interlocked: IM_GENERIC_DEBUG holds a stream reference
    ULONG _dashboardIndex = 0;   // quantum path only; 0..kDashboardEntryCount - 1
    ULONG _dashboardCount = 0;   // quantum path only
    LONGLONG _quantumTime = 0;   // quantum path only
    // The walk of configDescriptor; interface numbers from interfaceLimit on are refused.
    // With feedback, an isochronous IN endpoint of at most 4 bytes is recorded there.
    NTSTATUS WalkInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting,
                                    ULONG interfaceLimit,
                                    PUSB_ENDPOINT_DESCRIPTOR* feedback = nullptr);
    LONG controlBusy = 0;           // interlocked: control transfers running (0 or 1)
    LONG controlAborted = 0;        // interlocked: set once by AbortControlTransfers
    KEVENT controlIdle;             // signalled while no control transfer runs
    WDFREQUEST controlRequest = nullptr; // the owner of controlBusy only
};
