// The root of the device classes: one object per USB device. Holds the capabilities
// record, the USB target and descriptors, stream state, registry settings and
// statistics, the application contexts and the manual queues, and dispatches device
// I/O control and internal device I/O control requests. Derived classes keep this
// order of virtual operations and append theirs.
#pragma once

#include <kx/KxCapabilities.h>
#include <kx/KxMessages.h>

#include "appcontext/AppContextList.h"
#include "device/ClientFormat.h"
#include "device/MessageSlotList.h"
#include "entry/FrameworkContexts.h"
#include "kplat/Kmdf.h"
#include "parameters/DeviceParameters.h"
#include "parameters/RegistryParameterStore.h"
#include "primitives/KernelPool.h"
#include "primitives/SpinLock.h"
#include "streaming/IsochStream.h"
#include "usb/UsbRecords.h"

class AudioClient;
class ChannelBufferSet;
struct TransferPair;

// Reasons given to SaveParameters (traced only).
inline constexpr ULONG kSaveReasonRootDestruction = 0x1;
inline constexpr ULONG kSaveReasonFileClose = 0x2;
inline constexpr ULONG kSaveReasonAudioBaseDestruction = 0x10;
inline constexpr ULONG kSaveReasonSetPpq = 0x20;

inline constexpr ULONG kFirstAppId = 32;
inline constexpr ULONG kLastAppId = 255;

inline constexpr LONG kMessageNotSupported = -3;

inline constexpr ULONG kLatencyRows = 6;    // packets per quantum 1..6
inline constexpr ULONG kLatencyColumns = 7; // ASIO buffer sizes 64 .. 4096 frames

#define KX_MESSAGE_OPERATION_ARGS                                                                  \
    DEVICE_CONTEXT *deviceContext, FILE_CONTEXT *fileContext, WDFREQUEST request,                  \
        size_t outputLength, size_t inputLength, ULONG_PTR *bytes
#define KX_AVSM_OPERATION_ARGS                                                                     \
    DEVICE_CONTEXT *deviceContext, WDFREQUEST request, size_t outputLength, size_t inputLength,    \
        ULONG_PTR *bytes
#define KX_DECLARE_MESSAGE_OPERATION(name, id) virtual NTSTATUS name(KX_MESSAGE_OPERATION_ARGS);
#define KX_DECLARE_AVSM_OPERATION(name, id) virtual NTSTATUS name(KX_AVSM_OPERATION_ARGS);

class UsbDeviceRoot {
  public:
    KX_POOL_OBJECT

    explicit UsbDeviceRoot(WDFDEVICE device);
    // Locks and the context list; false when they can't be had.
    bool IsConstructed() const { return constructed; }

    virtual ~UsbDeviceRoot();
    virtual NTSTATUS SaveParameters(ULONG reason);
    virtual NTSTATUS LoadParameters();
    virtual NTSTATUS StartStream();
    virtual NTSTATUS StopStream(bool lockHeld);
    virtual void SetClientFormat(ULONG kind, const ClientFormat& format);
    virtual NTSTATUS OnD0Entry();
    virtual NTSTATUS OnD0Exit();
    virtual void OnSurpriseRemoval();
    virtual void RequestReset();
    virtual void BroadcastAsioCallback(ULONG code);
    virtual void DispatchDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                       size_t inputLength, ULONG code);
    virtual void DispatchInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request,
                                               size_t outputLength, size_t inputLength, ULONG code);
    virtual void PreprocessRequest(WDFDEVICE device, WDFREQUEST request);
    virtual NTSTATUS RegisterSupportedMessages();
    virtual NTSTATUS StartDevice();
    virtual NTSTATUS CreateQueues();
    virtual NTSTATUS FlushCaptureThresholdRequests();
    virtual NTSTATUS CompleteCaptureThresholdRequest();
    virtual NTSTATUS FlushRenderStreamPointers();
    virtual NTSTATUS CompleteRenderStreamPointers(ULONG bytes);
    virtual NTSTATUS ValidateMessageHeader(WDFREQUEST request);
    virtual NTSTATUS OnAvsmMessage(KX_AVSM_OPERATION_ARGS);
    virtual NTSTATUS OnMessage(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS OnReservedRequest(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, size_t outputLength,
                                  size_t inputLength, ULONG_PTR* bytes);
    virtual NTSTATUS OnCallbackRequest(DEVICE_CONTEXT* deviceContext, FILE_CONTEXT* fileContext,
                                       WDFREQUEST request);
    virtual NTSTATUS OnGetAppContext(KX_MESSAGE_OPERATION_ARGS);
    virtual NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                    size_t inputLength, ULONG_PTR* bytes);
    virtual NTSTATUS OnUsbLibRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                     size_t inputLength, ULONG_PTR* bytes);
    virtual NTSTATUS OnFileCreate(FILE_CONTEXT* fileContext);
    virtual NTSTATUS OnFileClose(FILE_CONTEXT* fileContext);
    virtual NTSTATUS StartPipes();
    virtual NTSTATUS StopPipes();
    // 0 done, 155 time-out, 255 other failure, -4 no pipe.
    virtual LONG ResetPipe(WDFUSBPIPE pipe);
    virtual NTSTATUS SelectAlternateSetting(UCHAR interfaceNumber, UCHAR settingIndex);
    virtual LONG GetActivePacketsPerQuantum();
    virtual LONG GetPacketsPerQuantum();
    virtual void OnTransferComplete(WDFREQUEST request, PWDF_REQUEST_COMPLETION_PARAMS parameters,
                                    TransferPair* pair);
    KX_MESSAGE_SLOT_LIST(KX_DECLARE_MESSAGE_OPERATION)
    KX_AVSM_SLOT_LIST(KX_DECLARE_AVSM_OPERATION)
    // setup: in/out, wLength becomes the bytes moved; data may be null without a data stage.
    virtual NTSTATUS SendControlTransfer(UsbSetupPacket* setup, PVOID data);
    virtual NTSTATUS GetUsbDescriptor(UCHAR type, UCHAR index, PVOID buffer, USHORT length);
    virtual NTSTATUS GetDeviceDescriptor(WDFREQUEST request, size_t outputLength, ULONG_PTR* bytes);
    virtual NTSTATUS GetDeviceStatus(WDFREQUEST request, size_t outputLength, ULONG_PTR* bytes);
    virtual NTSTATUS SaveChannelLevels();
    virtual void LoadChannelLevels();
    virtual bool IsInIntervalSupported();
    virtual UCHAR GetInInterval();
    virtual ULONG PacketsForFrames(ULONG frames);
    virtual ULONG GetTransfersInFlight();
    virtual void SubmitTransfers(TransferPair* pair, bool asap);
    virtual void SubmitOutTransfer(TransferPair* pair, bool asap);
    virtual void SubmitInTransfer(TransferPair* pair, bool asap);
    virtual ULONG NextOutPacketLength();
    virtual ULONG NominalPacketSize();
    virtual NTSTATUS ProcessTransfer(TransferPair* pair, bool error);
    // Writes one 3-byte sample of a sine at frequency and advances phase.
    virtual void GenerateTestTone(UCHAR* out, double& phase, ULONG frequency);
    // 0, or -4 for a missing argument. The root's: packed samples of the device's bit depth;
    // PackRender zeroes the OUT buffer behind what it packed.
    virtual LONG UnpackCapture(TransferPair* pair, ChannelBufferSet* buffers);
    virtual LONG PackRender(TransferPair* pair, ChannelBufferSet* buffers);
    virtual NTSTATUS ConfigureIdleWake();
    virtual void StartIsochStream();
    virtual NTSTATUS AllocateTransferRequests();
    virtual LONG FreeTransferRequests();
    virtual NTSTATUS AllocateTransferBuffers();
    virtual void FreeTransferBuffers();
    // The audio clients, when the device class has them (PASSIVE_LEVEL).
    virtual NTSTATUS CreateAudioClients();

    // Runs while the model is whole, before the framework deletes the device's children:
    // stops streams, flushes the manual queues and stops the pipes.
    virtual void Shutdown();
    // Stops the active audio clients after the contexts were marked (no lock held).
    virtual void StopActiveClients();
    // Ends the ASIO ownership of a closing application: its client stops first.
    virtual void ReleaseAsioOwnership(AppContext* context);
    // Unblocks the audio clients that a closing application blocked.
    virtual void UnblockClients(AppContext* context);

    // KX_IOCTL_CALLBACK requests as the callback queue presents them (IRQL <= DISPATCH_LEVEL).
    void DispatchCallbackRequest(WDFQUEUE queue, WDFREQUEST request);
    // Completes the callback requests parked on a file object that is being cleaned up.
    void OnFileCleanup(WDFFILEOBJECT fileObject);
    // 0 when the id's bit is set, kMessageNotSupported otherwise (and outside 0..1215).
    LONG IsMessageSupported(ULONG id) const;
    void SetMessageSupported(ULONG id);
    // 32, 33, ... 255, then 32 again.
    ULONG NextAppId();
    // Takes over the USB target that was created to read the product id.
    void AdoptUsbDevice(WDFUSBDEVICE target) { usbDevice = target; }
    WDFUSBDEVICE UsbDevice() const { return usbDevice; }

    // The isochronous engine's view for its completion routine and for tests.
    LONG StreamState() const { return ReadAcquire(&streamState); }
    LONG TransfersInFlight() const { return ReadAcquire(&stream.transfersInFlight); }
    const IsochStream& Stream() const { return stream; }
    // Records a configured pipe of an interface (a model's configuration step; PASSIVE_LEVEL).
    void SetPipe(UsbPipeSlot slot, WDFUSBPIPE pipe, WDFUSBINTERFACE owner);
    // Forgets the pipes of an interface whose setting was replaced (null: every pipe).
    void ForgetPipes(WDFUSBINTERFACE owner);
    WDFUSBPIPE Pipe(UsbPipeSlot slot) const { return pipes[slot].pipe; }
    const UsbEndpointRecords& Endpoints() const { return endpoints; }
    // Waits at PASSIVE_LEVEL until no isochronous transfer is in flight, cancelling them
    // after the first two seconds.
    void WaitForStreamDrain();
    // A send of the pair failed: the pair is not resubmitted in this stream.
    void OnSendFailed(TransferPair* pair);

    // One test-tone sample of sampleBytes (2: 16 bits, else 3: 24 bits), little-endian;
    // advances phase. Any IRQL.
    void WriteTestToneSample(UCHAR* out, ULONG sampleBytes, double& phase, ULONG frequency);

    WDFDEVICE WdfDevice() const { return wdfDevice; }
    LONG PowerState() const { return ReadAcquire(&powerState); }
    DeviceSettings Settings();
    DeviceStatistics Statistics();
    ChannelLevels Levels();
    // Under parametersLock: the next save writes this render channel's level and mute.
    void ForgetStoredLevel(ULONG channel);
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const { return deviceDescriptor; }
    AppContextList& AppContexts() { return appContexts; }

  protected:
    // The engine's processing of completed quanta in order (TransferCompletion.cpp).
    void ProcessCompletedQuanta();
    void ProcessQuantum(TransferPair* pair, bool error);
    // Marks every context as going away under the list lock; true when there were any.
    bool MarkContextsGoingAway();
    // Picks an id no open context holds and lists the context under it.
    bool ListWithFreeId(AppContext* context);
    ParameterStore& Store() { return *parameterStore; }

    CapabilitiesRecord capabilities;
    WDFDEVICE wdfDevice;
    WDFMEMORY configMemory = nullptr;
    WDFUSBDEVICE usbDevice = nullptr;
    LONGLONG performanceFrequency = 0;
    USB_DEVICE_DESCRIPTOR deviceDescriptor = {};
    PUSB_CONFIGURATION_DESCRIPTOR startConfigDescriptor = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR configDescriptor = nullptr;
    bool remoteWakeCapable = false;
    bool atHighSpeed = false;
    LONG activePacketsPerQuantum = 1;
    ClientFormat deviceFormat = MakeClientFormat(48000.0f, 24);
    LONG captureChannels = 2;
    LONG renderChannels = 2;
    SpinLock streamLock;
    LONG streamState = 0;
    LONG powerState = WdfPowerDeviceD3Final;
    AudioClient* asioClient = nullptr;
    AudioClient* avStreamClient = nullptr;
    AudioClient* fauxClient = nullptr;
    AppContextList appContexts;
    WDFQUEUE captureThresholdQueue = nullptr;
    WDFQUEUE renderStreamPointerQueue = nullptr;
    LONG nextAppId = kFirstAppId;
    ULONG inputLatencyTable[kLatencyRows][kLatencyColumns];

    // USB endpoints and pipes (usb/), written at PASSIVE_LEVEL by start and the worker.
    UsbEndpointRecords endpoints = {};
    UsbPipeRecord pipes[kPipeSlots] = {};
    // The isochronous engine (streaming/): see IsochStream for what guards each field.
    IsochStream stream = {};
    ULONG outputLatencyTable[kLatencyRows][kLatencyColumns];

    // Settings, statistics and levels are replaced as a whole under parametersLock.
    SpinLock parametersLock;
    DeviceSettings settings;
    DeviceStatistics statistics;
    ChannelLevels levels;
    // What this device last read from or wrote to the store, which every device of the
    // driver shares: saves other than a request's own write only what differs from it.
    DeviceSettings storedSettings;
    ChannelLevels storedLevels;
    RegistryParameterStore registryStore;
    ParameterStore* parameterStore = &registryStore;
    LONG shutDown = 0;
    bool constructed = false;
};
