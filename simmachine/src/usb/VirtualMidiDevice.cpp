/*
 * Adds MIDI to the simulated audio device: bulk transfers on the layout's two MIDI endpoints go to
 * the jacks, while transfers on other endpoints fall through to the base class.
 */
#include "simmachine/usb/VirtualMidiDevice.h"

namespace simm {
namespace {

// As the MIDI streaming interface's endpoints are described: 512 bytes at high speed.
uint16_t BulkPacketSizeOf(const DeviceLayout& layout) { return layout.highSpeed ? 512 : 64; }

} // namespace

VirtualMidiDevice::VirtualMidiDevice(DeviceLayout layout)
    : VirtualAudioDevice(layout), jacks_(BulkPacketSizeOf(layout)) {}

std::shared_ptr<VirtualMidiDevice> VirtualMidiDevice::ForProduct(uint16_t productId) {
    std::optional<DeviceLayout> layout = LayoutForProduct(productId);
    // A product without a layout and one whose layout has no MIDI interface both give null, so
    // callers must check the result.
    if (!layout || layout->Find(InterfaceRole::Midi) == nullptr)
        return nullptr;
    return std::make_shared<VirtualMidiDevice>(*layout);
}

// Uses the same helper that sized the jacks in the constructor, so the two values agree.
uint16_t VirtualMidiDevice::BulkPacketSize() const { return BulkPacketSizeOf(Layout()); }

SimUsbAnswer VirtualMidiDevice::BulkIn(UCHAR endpoint, uint8_t* buffer, size_t capacity) {
    if (endpoint == Layout().midiIn)
        return jacks_.In(buffer, capacity);
    return VirtualAudioDevice::BulkIn(endpoint, buffer, capacity);
}

SimUsbAnswer VirtualMidiDevice::BulkOut(UCHAR endpoint, const uint8_t* data, size_t length) {
    if (endpoint == Layout().midiOut)
        return jacks_.Out(data, length);
    return VirtualAudioDevice::BulkOut(endpoint, data, length);
}

} // namespace simm
