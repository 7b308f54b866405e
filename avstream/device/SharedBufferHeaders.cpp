#include "descriptors/ProductTable.h"
#include "device/AudioDevice.h"

namespace {

void WriteHeader(AvStreamBufferHeader* header, ULONG captureChannels, ULONG channels) {
    header->version = kAvStreamHeaderVersion;
    header->magic = kAvStreamHeaderMagic;
    header->captureChannels = captureChannels;
    header->channels = channels;
    header->ringRecordOffset = kAvStreamRingRecordOffset;
    header->reservedOffset = AvStreamReservedOffset(channels);
    header->kernelRecordOffset = AvStreamKernelRecordOffset(channels);
    header->ringOffset = AvStreamRingOffset(channels);
    header->ringCapacity = kAvStreamRingCapacity;
    header->writeIndex = 0;
    header->readIndex = 0;
    header->bytesPlayed = 0;
}

bool HalfHolds(ULONG half, ULONG channels) {
    return static_cast<ULONG64>(AvStreamRingOffset(channels)) + kAvStreamRingCapacity <= half;
}

} // namespace

bool KxSharedBufferSizeHolds(ULONG size, ULONG captureChannels, ULONG renderChannels) {
    return HalfHolds(size / 2, captureChannels) && HalfHolds(size / 2, renderChannels);
}

NTSTATUS InitSharedBufferHeaders(KxAvstreamAudioDevice* device) {
    PAGED_CODE();
    if (device == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KxProductChannels& channels = KxChannelsForPid(device->productId);
    if (channels.group == KxProductGroup::Unknown)
        return STATUS_UNSUCCESSFUL;
    if (device->sharedBuffer == 0 || device->productId == 0 ||
        !KxSharedBufferSizeHolds(device->sharedBufferSize, channels.captureChannels,
                                 channels.renderChannels))
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* base = reinterpret_cast<UCHAR*>(static_cast<ULONG_PTR>(device->sharedBuffer));
    auto* capture = reinterpret_cast<AvStreamBufferHeader*>(base);
    auto* render = reinterpret_cast<AvStreamBufferHeader*>(base + device->sharedBufferSize / 2);
    WriteHeader(capture, channels.captureChannels, channels.captureChannels);
    WriteHeader(render, channels.captureChannels, channels.renderChannels);
    device->captureHeader = capture;
    device->renderHeader = render;
    return STATUS_SUCCESS;
}
