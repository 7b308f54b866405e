#include "pins/AudioPinSupport.h"

#include <kx/KxAvStreamMessages.h>
#include <kx/KxIoctl.h>

#include "formats/AudioFormat.h"
#include "requests/InternalRequests.h"

namespace {

LARGE_INTEGER TenMilliseconds() {
    LARGE_INTEGER interval;
    interval.QuadPart = -10 * 10000LL;
    return interval;
}

} // namespace

AudioFilterContext* KxPinFilterContext(PKSPIN pin) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    return filter ? static_cast<AudioFilterContext*>(filter->Context) : nullptr;
}

KxAvstreamAudioDevice* KxPinDevice(PKSPIN pin) {
    PKSDEVICE device = KsPinGetDevice(pin);
    return device ? static_cast<KxAvstreamAudioDevice*>(device->Context) : nullptr;
}

NTSTATUS KxApplyPinFormat(PKSPIN pin, ULONG frames, KxPinFormat* format) {
    PAGED_CODE();
    const KSDATAFORMAT* connection = pin->ConnectionFormat;
    if (connection == nullptr ||
        !RtlEqualMemory(&connection->Specifier, &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, sizeof(GUID)))
        return STATUS_INVALID_PARAMETER;
    const WAVEFORMATEX* wave = KxWaveFormatOf(connection);
    if (wave == nullptr || wave->nChannels == 0 || (wave->wBitsPerSample != 16 && wave->wBitsPerSample != 24))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = _KsEdit(pin->Bag, reinterpret_cast<PVOID*>(const_cast<KSPIN_DESCRIPTOR_EX**>(&pin->Descriptor)),
                              sizeof(KSPIN_DESCRIPTOR_EX), sizeof(KSPIN_DESCRIPTOR_EX), kAudioPinPoolTag);
    if (!NT_SUCCESS(status))
        return status;
    auto* descriptor = const_cast<KSPIN_DESCRIPTOR_EX*>(pin->Descriptor);
    status = _KsEdit(pin->Bag, reinterpret_cast<PVOID*>(const_cast<KSALLOCATOR_FRAMING_EX**>(&descriptor->AllocatorFraming)),
                     sizeof(KSALLOCATOR_FRAMING_EX), sizeof(KSALLOCATOR_FRAMING_EX), kAudioPinPoolTag);
    if (!NT_SUCCESS(status))
        return status;
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming);
    const ULONG frameBytes = (wave->wBitsPerSample / 8) * kPinFrameMilliseconds * wave->nChannels *
                             wave->nSamplesPerSec / 1000;
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    item.Frames = frames;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {frameBytes, frameBytes, wave->nBlockAlign};
    format->channels = wave->nChannels;
    format->bits = wave->wBitsPerSample;
    format->rate = wave->nSamplesPerSec;
    return STATUS_SUCCESS;
}

bool KxWaitForSingleInstance(volatile LONG* count, ULONG polls) {
    PAGED_CODE();
    LARGE_INTEGER interval = TenMilliseconds();
    for (ULONG i = 0; i < polls; ++i) {
        if (ReadAcquire(count) <= 1)
            return true;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return ReadAcquire(count) <= 1;
}

NTSTATUS KxSendSetFormat(KxAvstreamAudioDevice* device, PKEVENT event, const KxPinFormat& format,
                         ULONG pinKind) {
    PAGED_CODE();
    AvsmSetFormatRequest request = {};
    request.header = MessageHeader{sizeof(request), AVSM_SET_FORMAT, 0};
    request.bitDepth = format.bits;
    request.sampleRate = format.rate;
    request.pinType = pinKind;
    request.channelCount = format.channels;
    ULONG_PTR returned = 0;
    return SendInternalRequest(device->ksDevice, event, KX_IOCTL_MESSAGE, &request, sizeof(request),
                               nullptr, 0, &returned);
}

NTSTATUS KxSendPinMessage(KxAvstreamAudioDevice* device, PKEVENT event, ULONG id, ULONG pinKind) {
    PAGED_CODE();
    AvsmPinRequest request = {MessageHeader{sizeof(AvsmPinRequest), id, 0}, pinKind};
    ULONG_PTR returned = 0;
    return SendInternalRequest(device->ksDevice, event, KX_IOCTL_MESSAGE, &request, sizeof(request),
                               nullptr, 0, &returned);
}

void KxPrepareRing(AvStreamBufferHeader* header, const KxPinFormat& format, bool render,
                   ULONG* bytesPerChannelSecond, ULONG* ringBytes) {
    PAGED_CODE();
    KxWriteHeaderWord(header, kWriteIndexOffset, 0);
    KxWriteHeaderWord(header, kReadIndexOffset, 0);
    const ULONG64 zero = 0;
    RtlCopyMemory(reinterpret_cast<UCHAR*>(header) + offsetof(AvStreamBufferHeader, bytesPlayed), &zero,
                  sizeof(zero));
    if (render)
        KxWriteHeaderWord(header, kRenderStateOffset, 0);
    *bytesPerChannelSecond = format.rate * format.bits / 8;
    *ringBytes = 0;
    const ULONG channels = header->channels;
    if (channels >= header->ringCapacity / 384000 || channels == 0)
        return;
    *ringBytes = *bytesPerChannelSecond * channels;
    AvStreamRingRecord record = {format.rate * channels, *ringBytes, header->ringOffset};
    auto* base = reinterpret_cast<UCHAR*>(header);
    RtlCopyMemory(base + header->ringRecordOffset, &record, sizeof(record));
    if (render)
        RtlZeroMemory(base + header->ringOffset, *ringBytes);
}

ULONG KxReadHeaderWord(const AvStreamBufferHeader* header, ULONG offset) {
    const auto* word = reinterpret_cast<const volatile LONG*>(reinterpret_cast<const UCHAR*>(header) + offset);
    return static_cast<ULONG>(ReadAcquire(word));
}

void KxWriteHeaderWord(AvStreamBufferHeader* header, ULONG offset, ULONG value) {
    auto* word = reinterpret_cast<volatile LONG*>(reinterpret_cast<UCHAR*>(header) + offset);
    WriteRelease(word, static_cast<LONG>(value));
}

ULONG KxRingFill(ULONG write, ULONG read, ULONG ringBytes) {
    if (write >= ringBytes || read >= ringBytes)
        return 0;
    return write >= read ? write - read : write + ringBytes - read;
}
