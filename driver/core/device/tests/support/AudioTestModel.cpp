/*
 * Carries captured isochronous packets through the audio clients and back out as render packets,
 * so that the audio device base can be tested on a running stream. Starting the device creates the
 * queues, selects the streaming interfaces and allocates the transfers, in that order. From then
 * on ProcessTransfer queues the length of each received packet, and NextOutPacketLength takes
 * these lengths off again in the same order, both under _lengthsLock. RunQuantum goes round the
 * transfers and hands a test's buffers straight to the clients. The message operations are
 * generated by macros and only pass their arguments on.
 */
#include "device/tests/support/AudioTestModel.h"

#include "device/tests/support/TestModelDevice.h"
#include "streaming/InterleavedSamples.h"

namespace {

constexpr UCHAR kOutInterface = 3;
constexpr UCHAR kInInterface = 4;
constexpr ULONG kSampleBytes = 3;
constexpr ULONG kContainerBytes = 4;

} // namespace

AudioTestModel::AudioTestModel(WDFDEVICE device) : AudioDeviceBase(device) {}

NTSTATUS AudioTestModel::RegisterSupportedMessages() {
    MarkServedMessages(*this);
    return STATUS_SUCCESS;
}

// Each step runs only if the one before succeeded, and the first failure is returned. The
// transfers come last because the pipes are set while the interfaces are selected.
NTSTATUS AudioTestModel::StartDevice() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status))
        status = AudioDeviceBase::StartDevice();
    if (NT_SUCCESS(status))
        status = SelectStreamingInterfaces();
    return NT_SUCCESS(status) ? AllocateTransferRequests() : status;
}

// Works in two passes: the first puts both streaming interfaces on alternate setting 1, the second
// looks for their isochronous pipes. The order matters, since the configured pipes are those of
// the setting selected at that time.
NTSTATUS AudioTestModel::SelectStreamingInterfaces() {
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
    NTSTATUS status = WdfUsbTargetDeviceSelectConfig(usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    for (UCHAR number : {kOutInterface, kInInterface}) {
        // After a failure the loop still goes round, but these checks skip the remaining calls and
        // keep the first error.
        if (NT_SUCCESS(status))
            status = WalkInterfaceEndpoints(number, 1, 256);
        if (NT_SUCCESS(status))
            status = SelectAlternateSetting(number, 1);
    }
    if (!NT_SUCCESS(status))
        return status;
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice);
    for (UCHAR index = 0; index < count; ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, index);
        const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
        if (number != kOutInterface && number != kInInterface)
            continue;
        const BYTE pipeCount = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
        for (UCHAR p = 0; p < pipeCount; ++p) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
            if (pipe == nullptr || info.PipeType != WdfUsbPipeTypeIsochronous)
                continue;
            // Without this the framework refuses transfers whose size is not a multiple of the
            // pipe's maximum packet size.
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
            SetPipe(WdfUsbTargetPipeIsInEndpoint(pipe) ? kPipeIsochIn : kPipeIsochOut, pipe,
                    usbInterface);
        }
    }
    return STATUS_SUCCESS;
}

int AudioTestModel::StreamReferences() {
    streamLock.Acquire();
    const int references = stream.references;
    streamLock.Release();
    return references;
}

// The call is recorded before the base acts on it, so designs holds the calls in order. The vector
// has no lock.
void AudioTestModel::SetClientFormat(ULONG kind, const ClientFormat& format) {
    designs.push_back({kind, format});
    AudioDeviceBase::SetClientFormat(kind, format);
}

NTSTATUS AudioTestModel::ProcessTransfer(TransferPair* pair, bool error) {
    ++quanta;
    // Without a set the quantum ends here: it is counted in quanta, but no OUT lengths are queued
    // and nothing is packed.
    ChannelBufferSet* set = BeginClientQuantum();
    if (set == nullptr)
        return STATUS_SUCCESS;
    set->frameCount = 0;
    UnpackInterleaved(pair->in, set, static_cast<ULONG>(captureChannels), kSampleBytes,
                      kContainerBytes);
    // Moves the state from starting to streaming only. In later quanta, or if the state has
    // changed meanwhile, the exchange does nothing.
    InterlockedCompareExchange(&streamState, kStreamStreaming, kStreamStarting);
    const ULONG frames = set->frameCount;
    {
        const ULONG frameBytes = static_cast<ULONG>(renderChannels) * kContainerBytes;
        const _URB_ISOCH_TRANSFER& in = pair->in.urb->UrbIsochronousTransfer;
        std::lock_guard<std::mutex> lock(_lengthsLock);
        for (ULONG i = 0; i < in.NumberOfPackets; ++i) {
            // A failed IN packet counts as empty. Other lengths are cut to the OUT packet size
            // first and then down to whole frames: with 2 render channels a frame is 8 bytes, so
            // 100 received bytes give 96, and with a packet size of 52 they give 48.
            ULONG length = USBD_ERROR(in.IsoPacket[i].Status) ? 0 : in.IsoPacket[i].Length;
            if (length > pair->out.packetSize)
                length = pair->out.packetSize;
            _outLengths.push_back(length - length % frameBytes);
        }
    }
    RecordDashboardEntry(set);
    RunClientsQuantum(frames, 24);
    // Packing follows the clients' run, so that the packets carry what the clients rendered in
    // this quantum.
    PackInterleaved(pair->out, set, frames, static_cast<ULONG>(renderChannels), kSampleBytes,
                    kContainerBytes);
    AdvanceDashboard();
    return STATUS_SUCCESS;
}

// Lengths left from an earlier stream are dropped before the base starts the new one. The lock is
// released first, because NextOutPacketLength takes the same non-recursive mutex.
void AudioTestModel::StartIsochStream() {
    {
        std::lock_guard<std::mutex> lock(_lengthsLock);
        _outLengths.clear();
    }
    AudioDeviceBase::StartIsochStream();
}

ULONG AudioTestModel::NextOutPacketLength() {
    std::lock_guard<std::mutex> lock(_lengthsLock);
    // With no received length to mirror, a default is used: for 2 render channels 6 * 2 * 4 = 48
    // bytes at high speed, otherwise 48 * 2 * 4 = 384.
    if (_outLengths.empty())
        return (atHighSpeed ? 6 : 48) * static_cast<ULONG>(renderChannels) * kContainerBytes;
    const ULONG length = _outLengths.front();
    _outLengths.pop_front();
    return length;
}

NTSTATUS AudioTestModel::OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                                        size_t inputLength, ULONG_PTR* bytes) {
    return OnAudioInternalRequest(code, request, outputLength, inputLength, bytes);
}

// The entry (OnAsioStart, StartAsio) becomes an OnAsioStart that returns StartAsio's status. The
// names passed on must match the parameters in KX_MESSAGE_OPERATION_ARGS.
#define KX_DEFINE_FORWARD(slot, implementation)                                                    \
    NTSTATUS AudioTestModel::slot(KX_MESSAGE_OPERATION_ARGS) {                                     \
        return implementation(deviceContext, fileContext, request, outputLength, inputLength,      \
                              bytes);                                                              \
    }
#define KX_DEFINE_AVSM_FORWARD(slot, implementation)                                               \
    NTSTATUS AudioTestModel::slot(KX_AVSM_OPERATION_ARGS) {                                        \
        return implementation(deviceContext, request, outputLength, inputLength, bytes);           \
    }
// The header declares the operations from these same lists, so a new entry there is both declared
// and defined.
KX_AUDIO_TEST_FORWARDS(KX_DEFINE_FORWARD)
KX_AUDIO_TEST_AVSM_FORWARDS(KX_DEFINE_AVSM_FORWARD)

bool AudioTestModel::RunQuantum(ChannelBufferSet* asio, ChannelBufferSet* avStream) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    RecordDashboardEntry(asio != nullptr ? asio : avStream);
    bool moved = false;
    if (asio != nullptr && Asio()->IsActive())
        moved = Asio()->ProcessQuantum(asio) || moved;
    // The call stands before "|| moved" on purpose: the other way round, a quantum moved by the
    // ASIO client would skip this one.
    if (avStream != nullptr && AvStream()->IsActive())
        moved = AvStream()->ProcessQuantum(avStream) || moved;
    AdvanceDashboard();
    KeLowerIrql(old);
    return moved;
}
