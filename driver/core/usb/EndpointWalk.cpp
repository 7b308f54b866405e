// The walk of the configuration descriptor that records an alternate setting's endpoints.
// It stops at a descriptor of length 0, at one shorter than its fields and at wTotalLength
// or the end of what was read; such a set is malformed and the walk fails. PASSIVE_LEVEL.
#include "device/AudioDeviceBase.h"

namespace {

void Record(UsbEndpointRecords& records, PUSB_ENDPOINT_DESCRIPTOR endpoint) {
    const bool in = (endpoint->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    switch (endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK) {
    case USB_ENDPOINT_TYPE_ISOCHRONOUS:
        (in ? records.isochIn : records.isochOut) = endpoint;
        break;
    case USB_ENDPOINT_TYPE_BULK:
        (in ? records.bulkIn : records.bulkOut) = endpoint;
        break;
    case USB_ENDPOINT_TYPE_INTERRUPT:
        (in ? records.interruptIn : records.interruptOut) = endpoint;
        break;
    default:
        break;
    }
}

// An explicit-feedback endpoint: isochronous IN of at most 4 bytes.
bool IsFeedbackEndpoint(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
    return (endpoint->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0 &&
           (endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_ISOCHRONOUS &&
           endpoint->wMaxPacketSize <= 4;
}

void Trace(const char* what, const USB_ENDPOINT_DESCRIPTOR* e) {
    if (e != nullptr)
        KPLAT_TRACE_VERBOSE("%s endpoint 0x%02x, %u bytes, interval %u", what, e->bEndpointAddress,
                            e->wMaxPacketSize, e->bInterval);
}

} // namespace

NTSTATUS AudioDeviceBase::SetConfigurationDescriptor() {
    configDescriptor = startConfigDescriptor;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDeviceBase::FindInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) {
    if (configDescriptor == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    return WalkInterfaceEndpoints(interfaceNumber, alternateSetting, configDescriptor->bNumInterfaces);
}

NTSTATUS AudioDeviceBase::WalkInterfaceEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting,
                                                 ULONG interfaceLimit,
                                                 PUSB_ENDPOINT_DESCRIPTOR* feedback) {
    if (configDescriptor == nullptr || interfaceNumber >= interfaceLimit)
        return STATUS_INVALID_DEVICE_REQUEST;
    size_t readBytes = 0;
    if (configMemory != nullptr)
        WdfMemoryGetBuffer(configMemory, &readBytes);
    const auto* base = reinterpret_cast<const UCHAR*>(configDescriptor);
    size_t total = configDescriptor->wTotalLength;
    if (readBytes < total)
        total = readBytes;
    if (configDescriptor->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        configDescriptor->bLength > total)
        return STATUS_INVALID_DEVICE_REQUEST;
    bool collecting = false;
    for (size_t offset = configDescriptor->bLength; offset < total;) {
        if (total - offset < sizeof(USB_COMMON_DESCRIPTOR))
            return STATUS_INVALID_DEVICE_REQUEST;
        const auto* common = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(base + offset);
        const UCHAR length = common->bLength;
        if (length < sizeof(USB_COMMON_DESCRIPTOR) || length > total - offset) {
            KPLAT_TRACE_ERROR("configuration descriptor: malformed descriptor at offset %zu",
                              offset);
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        if (common->bDescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE)
            break;
        if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_INTERFACE_DESCRIPTOR))
                return STATUS_INVALID_DEVICE_REQUEST;
            const auto* i = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(common);
            if (i->bInterfaceNumber > interfaceNumber ||
                (i->bInterfaceNumber == interfaceNumber && i->bAlternateSetting > alternateSetting))
                break;
            collecting = i->bInterfaceNumber == interfaceNumber &&
                         i->bAlternateSetting == alternateSetting;
        } else if (common->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE && collecting) {
            if (length < sizeof(USB_ENDPOINT_DESCRIPTOR))
                return STATUS_INVALID_DEVICE_REQUEST;
            auto* endpoint =
                reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(const_cast<UCHAR*>(base + offset));
            if (feedback != nullptr && IsFeedbackEndpoint(endpoint))
                *feedback = endpoint;
            else
                Record(endpoints, endpoint);
        }
        offset += length;
    }
    KPLAT_TRACE_VERBOSE("configuration %u: interface %u, setting %u",
                        configDescriptor->bConfigurationValue, interfaceNumber, alternateSetting);
    Trace("isochronous IN", endpoints.isochIn);
    Trace("isochronous OUT", endpoints.isochOut);
    Trace("bulk IN", endpoints.bulkIn);
    Trace("bulk OUT", endpoints.bulkOut);
    Trace("interrupt IN", endpoints.interruptIn);
    Trace("interrupt OUT", endpoints.interruptOut);
    return STATUS_SUCCESS;
}
