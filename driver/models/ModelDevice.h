// What every model class shares over its base: the product id's record, the format fields
// it sets in the root's part of the object, and the packet timing the record decides.
// Base is the audio device base, or the USB-MIDI base of the MIDI models.
#pragma once

#include <kx/KxMessageIds.h>
#include <kx/KxStreamState.h>

#include "ModelForwards.h"
#include "ModelPacketCounters.h"
#include "ModelRecord.h"
#include "PacketSizing.h"
#include "device/AudioDeviceBase.h"
#include "primitives/KernelEvent.h"
#include "rings/PacketLengthRing.h"

// Objects the worker thread waits on: thread stop, start request, stop request, and room
// for the two MIDI events of the MIDI models.
inline constexpr ULONG kWorkerWaitObjects = 5;
inline constexpr ULONG kWorkerBaseObjects = 3;
// Interface numbers of the models that read them from interface index 0.
inline constexpr ULONG kInterfaceNumbers = 5;
// Waits of 1 s for the worker's acknowledgement of a start or a stop.
inline constexpr int kAcknowledgeWaits = 5;

// The worker thread's state word.
inline constexpr LONG kWorkerNotStarted = 0;
inline constexpr LONG kWorkerRunning = 1;
inline constexpr LONG kWorkerEnded = 2;

// The messages every model serves, in the order they are marked supported.
inline constexpr ULONG kModelMessageIds[] = {
    IM_USB_CONTROL_PACKET,
    IM_AUDIO_GET_FORMAT,
    IM_AUDIO_GET_PPQ,
    IM_AUDIO_SET_PPQ,
    IM_ASIO_GET_FORMAT,
    IM_ASIO_SET_FORMAT,
    IM_ASIO_GET_BUFFER_BOUNDS,
    IM_ASIO_GET_LATENCIES,
    IM_ASIO_GET_SHARED_BUFFER,
    IM_ASIO_SET_PREFERRED_BUFFER_SIZE,
    IM_ASIO_SHARED_BUFFER_READY,
    IM_ASIO_START,
    IM_ASIO_STOP,
    IM_BLOCK_AUDIO,
    IM_DEBUG_LOOPBACK,
    IM_SIMULATE_CALLBACK,
    IM_GENERIC_DEBUG,
    IM_GET_DRIVER_DASHBOARD,
    IM_CALLBACK_DEBUG,
    IM_ASIO_CALLBACK,
};

template <class Base> class ModelDevice : public Base {
  public:
    // Runs after the base constructors: the format of the bus and the defaults that the
    // registry may still replace at start.
    ModelDevice(WDFDEVICE device, const ModelRecord& record) : Base(device), _record(record) {
        KeInitializeEvent(&_startGate, SynchronizationEvent, TRUE);
        this->captureChannels = static_cast<LONG>(record.inputChannels);
        this->renderChannels = static_cast<LONG>(record.outputChannels);
        this->deviceFormat = MakeClientFormat(record.deviceRate, record.bitDepth);
        this->activePacketsPerQuantum = record.packetsPerQuantum;
        this->settings.packetsPerQuantum = record.packetsPerQuantum;
        for (ULONG k = 0; k < kChannelCount; ++k)
            this->levels.renderLevel[k] = record.outputLevel;
    }

    // Any IRQL.
    const ModelRecord& Record() const { return _record; }
    LONG CaptureChannels() const { return this->captureChannels; }
    LONG RenderChannels() const { return this->renderChannels; }
    const ClientFormat& DeviceFormat() const { return this->deviceFormat; }

    // Stops the worker if the shutdown did not. PASSIVE_LEVEL.
    ~ModelDevice() override;

    // Bring-up (ModelBringUp.cpp). PASSIVE_LEVEL.
    NTSTATUS StartDevice() override;
    NTSTATUS CreateQueues() override { return Base::CreateQueues(); }
    // The worker ends first, then the base's shutdown. PASSIVE_LEVEL.
    void Shutdown() override;

    // Stream start and stop as the clients ask for them (ModelStreamControl.cpp). IRQL <=
    // DISPATCH_LEVEL; StopStream's caller may hold the stream lock.
    NTSTATUS StartStream() override;
    NTSTATUS StopStream(bool lockHeld) override;

    // The start and stop messages, waiting for the worker (ModelStreamWait.cpp).
    // PASSIVE_LEVEL.
    NTSTATUS StartAsio(KX_MESSAGE_OPERATION_ARGS) override;
    NTSTATUS StopAsio(KX_MESSAGE_OPERATION_ARGS) override;
    NTSTATUS StartAvStreamPin(KX_AVSM_OPERATION_ARGS) override;
    NTSTATUS StopAvStreamPin(KX_AVSM_OPERATION_ARGS) override;

    // Internal device control codes the root's dispatch leaves to the model (ModelRequests.cpp).
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength, size_t inputLength,
                            ULONG_PTR* bytes) override;

    // USB configuration (ModelUsbConfig.cpp, ModelStreamingSettings.cpp). PASSIVE_LEVEL.
    NTSTATUS ConfigureDevice();
    NTSTATUS SelectStreamingSettings();
    NTSTATUS SelectIdleSettings();
    NTSTATUS FindStreamingEndpoints();
    NTSTATUS FindInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) override;
    // Interface index 0 numbered 0 or 1: the five numbers from it.
    NTSTATUS ReadInterfaceNumbers();

    // Sample-rate requests (ModelSampleRate.cpp). PASSIVE_LEVEL.
    NTSTATUS GetClockRate(ULONG* rate);
    NTSTATUS GetClockRange();
    NTSTATUS SetClockRate(ULONG rate);
    NTSTATUS SetEndpointSampleRate(ULONG rate);

    // Any IRQL.
    LONG WorkerState() const { return ReadAcquire(&_workerState); }
    const USB_ENDPOINT_DESCRIPTOR* FeedbackEndpoint() const { return _feedbackEndpoint; }
    ULONG InterfaceNumber(ULONG entry) const {
        return entry < kInterfaceNumbers ? _interfaceNumbers[entry] : 0;
    }

    NTSTATUS RegisterSupportedMessages() override {
        for (ULONG id : kModelMessageIds)
            this->SetMessageSupported(id);
        return STATUS_SUCCESS;
    }

    NTSTATUS OnSimulateCallback(KX_MESSAGE_OPERATION_ARGS) override {
        return this->SimulateCallback(deviceContext, fileContext, request, outputLength,
                                      inputLength, bytes);
    }

    // Answered with success and no reply data.
    NTSTATUS OnUnnamedMessage(KX_MESSAGE_OPERATION_ARGS) override {
        *bytes = 0;
        return STATUS_SUCCESS;
    }

    // The root's transfers, and for the group with a settable clock the feedback
    // endpoint's own (ModelFeedbackTransfers.cpp). PASSIVE_LEVEL.
    NTSTATUS AllocateTransferRequests() override;
    LONG FreeTransferRequests() override;
    NTSTATUS AllocateTransferBuffers() override;
    void FreeTransferBuffers() override;

    // Any IRQL up to DISPATCH_LEVEL.
    ULONG PacketsForFrames(ULONG frames) override {
        return frames * PacketsPerFrame(_record, this->atHighSpeed, this->GetInInterval());
    }

    // While streaming, the count fixed at the start; else the count a start would fix.
    ULONG GetTransfersInFlight() override {
        if (ReadAcquire(&this->streamState) > static_cast<LONG>(StreamIdle))
            return Base::GetTransfersInFlight();
        return IdleTransfersInFlight(_record, this->atHighSpeed, this->GetPacketsPerQuantum());
    }

    KX_MODEL_MESSAGE_FORWARDS(KX_MODEL_FORWARD)
    KX_MODEL_AVSM_FORWARDS(KX_MODEL_AVSM_FORWARD)

    // Per-transfer processing and packet sizing (ModelProcessing.cpp, ModelPacketLengths.cpp):
    // the transfer completion path, DISPATCH_LEVEL, one quantum at a time.
    NTSTATUS ProcessTransfer(TransferPair* pair, bool error) override;
    LONG UnpackCapture(TransferPair* pair, ChannelBufferSet* buffers) override;
    LONG PackRender(TransferPair* pair, ChannelBufferSet* buffers) override;
    ULONG NextOutPacketLength() override;
    // Every IN packet length into the packet-length ring; 0, or -4 without a transfer or
    // when a length was not one the device is expected to send.
    virtual LONG RecordInPacketLengths(TransferPair* pair, bool trace);
    // A stream starts with the default OUT lengths and its counters at 0 (no transfer in
    // flight yet).
    void StartIsochStream() override;
    // PASSIVE_LEVEL: the packet-length ring with the clients (ModelLatency.cpp).
    NTSTATUS CreateAudioClients() override;
    ULONG ChannelBufferBytes() override;
    NTSTATUS GetAsioLatencies(KX_MESSAGE_OPERATION_ARGS) override;
    const ModelPacketCounters& PacketCounters() const { return _counters; }
    ULONG ProcessedTransfers() const { return _processedTransfers; }

  protected:
    // The worker thread (ModelWorker.cpp). PASSIVE_LEVEL, on the worker only.
    static void WorkerStart(PVOID context);
    NTSTATUS WorkerThread();
    // Worker steps of a start and a stop.
    NTSTATUS BeginStreaming();
    NTSTATUS EndStreaming();
    // Objects the worker waits on beyond the first three, and their service; the MIDI
    // models add their two events here.
    virtual ULONG AddWorkerWaitObjects(PVOID* objects, ULONG count) { return count; }
    virtual void ServeWorkerObject(ULONG index) { (void)index; }
    NTSTATUS CreateWorker();
    void StopWorker();

    // Waits of the message wrappers (ModelStreamWait.cpp). PASSIVE_LEVEL.
    NTSTATUS WaitStartAcknowledge(ULONG round);
    NTSTATUS WaitStopAcknowledge();
    // The end of a worker start round, under the stream lock.
    void FinishStartRoundLocked(ULONG round, NTSTATUS status, LONG referencesTaken);
    // A started stream without a starter left goes idle again, under the stream lock.
    void SignalStopLocked();

    // A configuration with the record's pairs, or every interface at setting 0.
    NTSTATUS SelectConfiguration(bool streaming);
    // Setting settingIndex on interface index, its pipes recorded.
    NTSTATUS SelectInterfaceSetting(UCHAR index, UCHAR settingIndex, bool first);
    void RecordConfiguredPipe(WDFUSBINTERFACE usbInterface, WDFUSBPIPE pipe,
                              const WDF_USB_PIPE_INFORMATION& info, UCHAR interfaceIndex);

  private:
    const ModelRecord& _record; // one of the table's, never changed
    // Recorded IN lengths: written by the processing, read by the OUT submission that
    // follows it (one at a time); cleared while no transfer is in flight.
    PacketLengthRing _packetLengths;
    ModelPacketCounters _counters;  // the processing owner; zeroed at stream start
    ULONG _processedTransfers = 0;  // the processing owner
    double _tonePhase[2] = {};      // test tone of capture channels 0 and 1; the processing owner

    // Worker thread: created by StartDevice, ended by Shutdown or the destructor.
    KernelEvent _threadStop;        // notification; set once to end the worker
    KernelEvent _startRequest;      // notification; set by StartStream, cleared by the worker
    KernelEvent _startAcknowledge;  // notification; set by the worker at the end of a round
    KernelEvent _stopRequest;       // notification; set by StopStream, cleared by the worker
    KernelEvent _stopAcknowledge;   // notification; set by the worker after a stop
    HANDLE _workerHandle = nullptr; // StartDevice and StopWorker only
    PVOID _workerObject = nullptr;  // referenced thread object; StartDevice and StopWorker
    LONG _workerState = kWorkerNotStarted;       // interlocked
    KWAIT_BLOCK _waitBlocks[kWorkerWaitObjects]; // the worker thread only

    // Start rounds. Every start that a client holds is one of: a stream reference (the
    // root's), a start waiting for the worker, one the worker is serving, or one whose round
    // failed; a stop gives back one of them. Under the stream lock.
    LONG _startsWaiting = 0;
    LONG _startsServing = 0;
    LONG _startsFailed = 0;
    ULONG _roundsTaken = 0;                 // rounds the worker began
    ULONG _roundsServed = 0;                // rounds the worker finished
    ULONG _nextRound = 1;                   // the round a waiting start is served in
    NTSTATUS _roundStatus = STATUS_SUCCESS; // of the last finished round
    // Synchronisation event: one start message waits for the worker at a time; taken
    // before the clients' gate, never while holding it.
    KEVENT _startGate;

    // USB (PASSIVE_LEVEL writers: start and the worker).
    PUSB_ENDPOINT_DESCRIPTOR _feedbackEndpoint = nullptr;
    WDFUSBPIPE _extraInPipe = nullptr; // feedback pipe, or the second streaming IN pipe
    WDF_USB_PIPE_INFORMATION _extraInInfo = {};
    ULONG _interfaceNumbers[kInterfaceNumbers] = {0, 1, 2, 3, 4};
    bool _midiOnly = false; // two interfaces: no streaming endpoints, audio blocked; start only

    // The feedback endpoint's transfer records: allocated with the root's, never sent.
    // PASSIVE_LEVEL, at start and shutdown.
    TransferRecord _feedbackTransfers[kTransferPairs] = {};
};
