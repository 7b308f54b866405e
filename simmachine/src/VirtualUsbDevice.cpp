/*
 * Supplies the descriptors and trait flags of a simulated USB device chosen by product id. An id
 * with a known layout gets descriptors built from that layout, and ForProduct makes it a
 * VirtualAudioDevice. Other ids get a plain device with a fixed set: one audio control interface
 * and two streaming interfaces. The descriptors are stored at construction, and the accessors
 * return copies of them.
 */
#include "simmachine/VirtualUsbDevice.h"

#include "kplat/WdfUsb.h"
#include "simmachine/usb/VirtualAudioDevice.h"

namespace simm {
namespace {

// Appends the raw bytes of a struct, so it suits the byte-packed USB descriptor types that are
// passed in.
void Put(std::vector<uint8_t>& out, const void* bytes, size_t n) {
    auto p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + n);
}

USB_INTERFACE_DESCRIPTOR Interface(UCHAR number, UCHAR alternate, UCHAR endpoints, UCHAR subclass) {
    USB_INTERFACE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    d.bInterfaceNumber = number;
    d.bAlternateSetting = alternate;
    d.bNumEndpoints = endpoints;
    d.bInterfaceClass = 0x01; // audio
    d.bInterfaceSubClass = subclass;
    return d;
}

USB_ENDPOINT_DESCRIPTOR IsochronousEndpoint(UCHAR address, USHORT maxPacket) {
    USB_ENDPOINT_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_ENDPOINT_DESCRIPTOR_TYPE;
    d.bEndpointAddress = address;
    d.bmAttributes = USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04; // synchronous
    d.wMaxPacketSize = maxPacket;
    d.bInterval = 1;
    return d;
}

} // namespace

UsbDescriptorSet DescriptorsForProduct(uint16_t productId) {
    if (auto layout = LayoutForProduct(productId))
        return BuildDescriptors(*layout);
    UsbDescriptorSet set;
    USB_DEVICE_DESCRIPTOR& d = set.device;
    d.bLength = sizeof(USB_DEVICE_DESCRIPTOR);
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = kVendorId;
    d.idProduct = productId;
    d.bcdDevice = 0x0100;
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = 3;
    d.bNumConfigurations = 1;

    std::vector<uint8_t> body;
    USB_INTERFACE_DESCRIPTOR control = Interface(0, 0, 0, 0x01);
    Put(body, &control, sizeof control);
    // Alternate 0 has no endpoint and alternate 1 has one, so a host selects alternate 1 to stream
    // and alternate 0 to go idle.
    for (UCHAR number = 1; number <= 2; ++number) {
        USB_INTERFACE_DESCRIPTOR idle = Interface(number, 0, 0, 0x02);
        USB_INTERFACE_DESCRIPTOR active = Interface(number, 1, 1, 0x02);
        // Bit 7 of the address gives the direction: interface 1 gets OUT endpoint 0x01 and
        // interface 2 gets IN endpoint 0x81.
        USB_ENDPOINT_DESCRIPTOR endpoint =
            IsochronousEndpoint(number == 1 ? 0x01 : 0x81, 0x0200);
        Put(body, &idle, sizeof idle);
        Put(body, &active, sizeof active);
        Put(body, &endpoint, sizeof endpoint);
    }
    USB_CONFIGURATION_DESCRIPTOR c{};
    c.bLength = sizeof c;
    c.bDescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    // The total covers this header and all that follows: 9 + 9 for control + 2 * (9 + 9 + 7) = 68
    // bytes. It can be computed only once body is complete.
    c.wTotalLength = static_cast<USHORT>(sizeof c + body.size());
    // Alternates share an interface number, so five interface descriptors count as 3.
    c.bNumInterfaces = 3;
    c.bConfigurationValue = 1;
    c.bmAttributes = 0x80;
    // In units of 2 mA, so 250 asks for 500 mA.
    c.MaxPower = 250;
    Put(set.configuration, &c, sizeof c);
    set.configuration.insert(set.configuration.end(), body.begin(), body.end());
    return set;
}

VirtualUsbDevice::VirtualUsbDevice(UsbDescriptorSet descriptors)
    : descriptors_(std::move(descriptors)) {}

std::shared_ptr<VirtualUsbDevice> VirtualUsbDevice::ForProduct(uint16_t productId) {
    if (auto layout = LayoutForProduct(productId))
        return std::make_shared<VirtualAudioDevice>(*layout);
    return std::make_shared<VirtualUsbDevice>(DescriptorsForProduct(productId));
}

USB_DEVICE_DESCRIPTOR VirtualUsbDevice::DeviceDescriptor() const { return descriptors_.device; }

std::vector<uint8_t> VirtualUsbDevice::ConfigurationDescriptor() const {
    return descriptors_.configuration;
}

// Built from the flags in the descriptor set, not from bmAttributes in the configuration bytes; a
// change to one does not reach the other.
ULONG VirtualUsbDevice::Traits() const {
    ULONG traits = 0;
    if (descriptors_.highSpeed)
        traits |= WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED;
    if (descriptors_.remoteWake)
        traits |= WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE;
    if (descriptors_.selfPowered)
        traits |= WDF_USB_DEVICE_TRAIT_SELF_POWERED;
    return traits;
}

} // namespace simm
