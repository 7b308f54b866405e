#include "device/AudioDevice.h"

#include <kx/KxAvStreamMessages.h>
#include <kx/KxIoctl.h>

#include "descriptors/ProductTable.h"
#include "entry/DeviceTable.h"
#include "primitives/KernelPool.h"
#include "requests/InternalRequests.h"
#include "trace/DescriptorDump.h"
#include "trace/TraceNames.h"

namespace {

KxAvstreamAudioDevice* RecordOf(PKSDEVICE device) {
    return device ? static_cast<KxAvstreamAudioDevice*>(device->Context) : nullptr;
}

// Bag free routine: the slot goes with the record, so none outlives its device.
void FreeAudioDevice(PVOID item) {
    auto* record = static_cast<KxAvstreamAudioDevice*>(item);
    if (record->ksDevice)
        KxDeviceTableRelease(record->ksDevice->FunctionalDeviceObject);
    PoolFree(record);
}

// A header-only AVStream message whose reply comes back in the same buffer; a success
// whose reply does not fill the record reads as STATUS_BUFFER_TOO_SMALL.
NTSTATUS SendDeviceMessage(KxAvstreamAudioDevice* record, ULONG id, void* reply, ULONG replySize) {
    const MessageHeader header{sizeof(MessageHeader), id, 0};
    RtlCopyMemory(reply, &header, sizeof(header));
    ULONG_PTR returned = 0;
    NTSTATUS status = SendInternalRequest(record->ksDevice, &record->requestEvent, KX_IOCTL_MESSAGE,
                                          reply, sizeof(MessageHeader), reply, replySize, &returned);
    if (NT_SUCCESS(status) && returned < replySize)
        status = STATUS_BUFFER_TOO_SMALL;
    return status;
}

NTSTATUS RequestProductId(KxAvstreamAudioDevice* record, ULONG* productId) {
    AvsmProductIdReply message = {};
    NTSTATUS status = SendDeviceMessage(record, AVSM_GET_PID, &message, sizeof(message));
    if (NT_SUCCESS(status))
        *productId = message.productId;
    return status;
}

NTSTATUS RequestSharedBuffer(KxAvstreamAudioDevice* record) {
    AvsmSharedBufferReply message = {};
    NTSTATUS status = SendDeviceMessage(record, AVSM_GET_SHARED_BUFFER, &message, sizeof(message));
    if (!NT_SUCCESS(status))
        return status;
    const KxProductChannels& channels = KxChannelsForPid(record->productId);
    if (message.address == 0 ||
        !KxSharedBufferSizeHolds(message.size, channels.captureChannels, channels.renderChannels))
        return STATUS_INVALID_BUFFER_SIZE;
    record->sharedBufferSize = message.size;
    record->sharedBuffer = message.address;
    return STATUS_SUCCESS;
}

// Product id, ranges, shared buffer and headers, once per device record.
void LearnDevice(KxAvstreamAudioDevice* record) {
    ULONG productId = 0;
    NTSTATUS status = RequestProductId(record, &productId);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("AVSM_GET_PID failed: %s (0x%08x)", KsStatusName(status),
                          static_cast<unsigned>(status));
        return;
    }
    record->productId = productId;
    status = ConfigureDataRangesForPid(productId, &record->descriptors);
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_WARNING("product id 0x%04x is not in the table: no audio format", productId);
    status = RequestSharedBuffer(record);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("AVSM_GET_SHARED_BUFFER failed: %s (0x%08x)", KsStatusName(status),
                          static_cast<unsigned>(status));
        return;
    }
    status = InitSharedBufferHeaders(record);
    if (!NT_SUCCESS(status))
        KPLAT_TRACE_WARNING("buffer headers not written: %s", KsStatusName(status));
}

NTSTATUS CreateFactory(PKSDEVICE device, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR reference,
                       const char* name) {
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, descriptor, reference,
                                            nullptr, KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr,
                                            nullptr);
    if (NT_SUCCESS(status))
        KPLAT_TRACE_INFO("KsCreateFilterFactory(%s): %s", name, KsStatusName(status));
    else
        KPLAT_TRACE_ERROR("KsCreateFilterFactory(%s) failed: %s (0x%08x)", name,
                          KsStatusName(status), static_cast<unsigned>(status));
    return status;
}

} // namespace

NTSTATUS PnpAdd(PKSDEVICE device) {
    PAGED_CODE();
    PDEVICE_OBJECT fdo = device->FunctionalDeviceObject;
    if (!KxDeviceTableReserve(fdo)) {
        KPLAT_TRACE_ERROR("device table full (%u devices)", kDeviceTableSize);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* record =
        static_cast<KxAvstreamAudioDevice*>(PoolAllocate(sizeof(KxAvstreamAudioDevice)));
    if (record == nullptr) {
        KxDeviceTableRelease(fdo);
        KPLAT_TRACE_ERROR("no memory for the device record");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    record->ksDevice = device;
    KeInitializeEvent(&record->requestEvent, NotificationEvent, FALSE);
    InterlockedExchange(&record->present, 1);
    KxInitDescriptorSet(&record->descriptors);
    KsAcquireDevice(device);
    NTSTATUS status = KsAddItemToObjectBag(device->Bag, record, FreeAudioDevice);
    KsReleaseDevice(device);
    if (!NT_SUCCESS(status)) {
        KPLAT_TRACE_ERROR("KsAddItemToObjectBag failed: %s", KsStatusName(status));
        PoolFree(record);
        KxDeviceTableRelease(fdo);
        return status;
    }
    device->Context = record;
    KxDeviceTableSetLower(fdo, device->NextDeviceObject);
    return STATUS_SUCCESS;
}

NTSTATUS PnpStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    PAGED_CODE();
    if (device->Started)
        return STATUS_SUCCESS;
    KxAvstreamAudioDevice* record = RecordOf(device);
    if (record == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (record->sharedBuffer == 0)
        LearnDevice(record);
    KsAcquireDevice(device);
    TraceFilterDescriptor("KxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Capture)",
                          &record->descriptors.captureFilter);
    NTSTATUS status =
        CreateFactory(device, &record->descriptors.captureFilter, u"GLOBAL", "Audio Capture");
    TraceFilterDescriptor("KxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Render)",
                          &record->descriptors.renderFilter);
    status = CreateFactory(device, &record->descriptors.renderFilter, u"AudioRender", "Audio Render");
    if (KxIsMidiCapable(record->productId)) {
        CreateFactory(device, &KxMidiCaptureFilterDescriptor, u"MidiCapture", "MIDI Capture");
        status = CreateFactory(device, &KxMidiRenderFilterDescriptor, u"MidiRender", "MIDI Render");
    }
    KsReleaseDevice(device);
    return status;
}

void PnpStop(PKSDEVICE device, PIRP) {
    PAGED_CODE();
    if (KxAvstreamAudioDevice* record = RecordOf(device)) {
        record->captureHeader = nullptr;
        record->renderHeader = nullptr;
    }
}

void PnpSurpriseRemoval(PKSDEVICE device, PIRP) {
    PAGED_CODE();
    // The slot stays (marked removed) so that the device driver still sees the cleanup
    // and close of its applications' handles; the removal frees it.
    KxDeviceTableMarkRemoved(device->FunctionalDeviceObject);
    if (KxAvstreamAudioDevice* record = RecordOf(device))
        InterlockedExchange(&record->present, 0);
}

void PnpRemove(PKSDEVICE device, PIRP) {
    PAGED_CODE();
    KxDeviceTableRelease(device->FunctionalDeviceObject);
}

NTSTATUS PnpQueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
                       SYSTEM_POWER_STATE, SYSTEM_POWER_STATE, POWER_ACTION) {
    PAGED_CODE();
    KPLAT_TRACE_VERBOSE("query power D%d -> D%d", deviceFrom - 1, deviceTo - 1);
    return STATUS_SUCCESS;
}

void PnpSetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    PAGED_CODE();
    KPLAT_TRACE_VERBOSE("set power D%d -> D%d", from - 1, to - 1);
}
