/*
 * Streams with a layout chosen by the test and records what each quantum carried. The constructor
 * copies the layout, StartDevice selects the configuration and prepares endpoints and transfers,
 * and BeginStreaming switches to the streaming settings before it starts the engine.
 * ProcessTransfer stores the captured samples, queues the IN packet lengths for
 * NextOutPacketLength to hand out, and fills the OUT buffer with a counter to match. The mutex
 * guards the record and the length queue, since tests take snapshots while quanta are being
 * processed. EndStreaming drains the transfers before it gives up the pipes.
 */
#include "streaming/tests/support/StreamTestModel.h"

#include <kx/KxMessageIds.h>

#include "simmachine/usb/VirtualAudioDevice.h"

// One layout shared by the whole process. It must be set before the device is plugged in, because
// a model keeps the copy it takes at construction.
StreamTestLayout& StreamTestModel::NextLayout() {
    static StreamTestLayout layout;
    return layout;
}

StreamTestModel::StreamTestModel(WDFDEVICE device) : AudioDeviceBase(device), layout_(NextLayout()) {
    captureChannels = static_cast<LONG>(layout_.channels);
    renderChannels = static_cast<LONG>(layout_.channels);
    // ProcessTransfer indexes this by channel without a check, so it needs one vector per channel
    // from the start.
    record_.captured.resize(layout_.channels);
}

StreamTestModel::~StreamTestModel() = default;

UsbDeviceRoot* ConstructStreamTestModel(WDFDEVICE device, USHORT productId) {
    return new StreamTestModel(device);
}

// Returns a reference, so a test binary can assign another constructor before a device is added.
StreamModelConstructor& StreamModelConstruction() {
    static StreamModelConstructor constructor = ConstructStreamTestModel;
    return constructor;
}

NTSTATUS StreamTestModel::RegisterSupportedMessages() {
    SetMessageSupported(IM_USB_CONTROL_PACKET);
    return STATUS_SUCCESS;
}

NTSTATUS StreamTestModel::OnUsbControlPacket(KX_MESSAGE_OPERATION_ARGS) {
    return SendUsbControlPacket(deviceContext, fileContext, request, outputLength, inputLength,
                                bytes);
}

NTSTATUS StreamTestModel::StartDevice() {
    NTSTATUS status = UsbDeviceRoot::StartDevice();
    if (!NT_SUCCESS(status))
        return status;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    // With no interface and setting pairs given, the framework configures the interfaces at
    // alternate setting 0; the streaming setting is chosen later by SelectStreaming.
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
    status = WdfUsbTargetDeviceSelectConfig(usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (!NT_SUCCESS(status))
        return status;
    // OUT first: a feedback endpoint beside it is replaced by the IN interface's endpoint.
    status = WalkInterfaceEndpoints(layout_.outInterface, 1, 256);
    if (NT_SUCCESS(status))
        status = WalkInterfaceEndpoints(layout_.inInterface, 1, 256);
    if (!NT_SUCCESS(status))
        return status;
    return AllocateTransferRequests();
}

ULONG StreamTestModel::PacketsForFrames(ULONG frames) {
    return layout_.onePacketPerFrame ? frames : UsbDeviceRoot::PacketsForFrames(frames);
}

ULONG StreamTestModel::GetTransfersInFlight() {
    // The forced count applies only while the stream is idle. In any other state the root's answer
    // is returned.
    if (forcedPairs_ != 0 && StreamState() == kStreamIdle)
        return forcedPairs_;
    return UsbDeviceRoot::GetTransfersInFlight();
}

void StreamTestModel::SetPacketsPerQuantum(LONG ppq) {
    parametersLock.Acquire();
    settings.packetsPerQuantum = ppq;
    parametersLock.Release();
}

// Moves both streaming interfaces to one alternate setting and, for a nonzero setting, registers
// the isochronous pipes it brings. Pipe handles belong to a setting, so they have to be looked up
// again after each switch.
NTSTATUS StreamTestModel::SelectStreaming(UCHAR setting) {
    for (UCHAR number : {layout_.outInterface, layout_.inInterface}) {
        NTSTATUS status = SelectAlternateSetting(number, setting);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (setting == 0)
        return STATUS_SUCCESS;
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usbDevice);
    for (UCHAR index = 0; index < count; ++index) {
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, index);
        const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
        if (number != layout_.outInterface && number != layout_.inInterface)
            continue;
        const BYTE pipeCount = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
        for (UCHAR p = 0; p < pipeCount; ++p) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, p, &info);
            if (pipe == nullptr || info.PipeType != WdfUsbPipeTypeIsochronous)
                continue;
            // Turns off the framework's check of transfer sizes against the maximum packet size;
            // isochronous buffers here are sized by packet count instead.
            WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
            // An IN pipe of at most 4 bytes per packet is passed over: that is the size of a
            // feedback value, not of captured audio.
            if (!WdfUsbTargetPipeIsInEndpoint(pipe))
                SetPipe(kPipeIsochOut, pipe, usbInterface);
            else if (info.MaximumPacketSize > 4)
                SetPipe(kPipeIsochIn, pipe, usbInterface);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS StreamTestModel::BeginStreaming() {
    // A start on a running stream only goes through StartStream. Selecting the setting again would
    // replace pipes that have transfers in flight.
    if (StreamState() != kStreamIdle)
        return StartStream();
    {
        // Lengths left from an earlier stream would be applied to the new stream's first packets.
        std::lock_guard<std::mutex> lock(mutex_);
        outLengths_.clear();
    }
    NTSTATUS status = SelectStreaming(1);
    if (!NT_SUCCESS(status))
        return status;
    return StartStream();
}

NTSTATUS StreamTestModel::EndStreaming() {
    StopStream(false);
    // Another start still holds the stream, so the streaming settings have to stay.
    if (StreamState() != kStreamIdle)
        return STATUS_SUCCESS;
    // The state turns idle while transfers may still be in flight. They must finish before setting
    // 0 takes their pipes away.
    WaitForStreamDrain();
    return SelectStreaming(0);
}

ULONG StreamTestModel::DefaultPacketLength() const {
    // 48 frames for a packet of 1 ms, 6 for a packet of one 125 us microframe. Two channels of 4
    // bytes give 384 or 48 bytes.
    const ULONG framesPerPacket = layout_.onePacketPerFrame || !atHighSpeed ? 48 : 6;
    return framesPerPacket * FrameBytes();
}

ULONG StreamTestModel::NextOutPacketLength() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is queued until a first IN quantum has been processed, so the earliest OUT packets
    // get the default length.
    if (outLengths_.empty())
        return DefaultPacketLength();
    const ULONG length = outLengths_.front();
    outLengths_.pop_front();
    return length;
}

NTSTATUS StreamTestModel::ProcessTransfer(TransferPair* pair, bool error) {
    // The first processed quantum turns starting into streaming. The compare leaves other states
    // alone, so a quantum that completes after a stop cannot revive the stream.
    InterlockedCompareExchange(&streamState, kStreamStreaming, kStreamStarting);
    std::lock_guard<std::mutex> lock(mutex_);
    Record& r = record_;
    ++r.quanta;
    if (error)
        ++r.errorQuanta;
    const _URB_ISOCH_TRANSFER& in = pair->in.urb->UrbIsochronousTransfer;
    r.startFrames.push_back(in.StartFrame);
    r.inFlight.push_back(static_cast<ULONG>(TransfersInFlight()));
    const ULONG frameBytes = FrameBytes();
    const simm::StreamFormat format{static_cast<uint8_t>(layout_.channels),
                                    static_cast<uint8_t>(layout_.subslotBytes),
                                    static_cast<uint8_t>(layout_.bitDepth)};
    // The OUT packets of the next submission mirror these IN packets.
    ULONG outBytes = 0;
    const ULONG packets = in.NumberOfPackets;
    for (ULONG i = 0; i < packets && i < PacketsForFrames(kLargestQuantumFrames); ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& p = in.IsoPacket[i];
        // A failed packet still queues a length, which keeps one OUT length per IN packet handled.
        if (USBD_ERROR(p.Status)) {
            ++r.badPackets;
            outLengths_.push_back(DefaultPacketLength());
            outBytes += DefaultPacketLength();
            continue;
        }
        // The device's length, bounded by the packet's room in the buffer.
        ULONG length = p.Length;
        if (length > pair->in.packetSize)
            length = pair->in.packetSize;
        // The offset is tested first so that the subtraction cannot wrap. A packet that does not
        // fit in the buffer counts as empty.
        if (p.Offset > pair->in.bufferBytes || length > pair->in.bufferBytes - p.Offset)
            length = 0;
        // Only whole frames are kept: 50 bytes with 8-byte frames count as misaligned, yield 6
        // frames and queue 48 bytes.
        if (length % frameBytes != 0)
            ++r.misalignedPackets;
        const ULONG frames = length / frameBytes;
        for (ULONG f = 0; f < frames; ++f)
            for (ULONG c = 0; c < layout_.channels; ++c)
                r.captured[c].push_back(simm::GetSample(
                    pair->in.buffer + p.Offset + f * frameBytes + c * layout_.subslotBytes, format));
        const ULONG outLength = frames * frameBytes;
        outLengths_.push_back(outLength);
        outBytes += outLength;
    }
    // Our own counter into every OUT byte the next submission sends.
    if (outBytes > pair->out.bufferBytes)
        outBytes = pair->out.bufferBytes - pair->out.bufferBytes % frameBytes;
    // The counter runs across packet boundaries and on into the next quantum, because renderFrames
    // is never reset here.
    for (ULONG at = 0; at + frameBytes <= outBytes; at += frameBytes) {
        for (ULONG c = 0; c < layout_.channels; ++c)
            simm::PutSample(pair->out.buffer + at + c * layout_.subslotBytes,
                            simm::CounterSample(r.renderFrames, c, format), format);
        ++r.renderFrames;
    }
    return STATUS_SUCCESS;
}

StreamTestModel::Record StreamTestModel::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

void StreamTestModel::ClearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The render counter survives the clear, so the pattern sent to the device does not start
    // over.
    const uint64_t frames = record_.renderFrames;
    record_ = Record{};
    record_.captured.resize(layout_.channels);
    record_.renderFrames = frames;
}
