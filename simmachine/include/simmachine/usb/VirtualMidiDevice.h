// A virtual audio device of a MIDI group whose MIDI streaming interface's bulk endpoints
// are served by MidiJacks.
#pragma once

#include <memory>

#include "simmachine/usb/MidiJacks.h"
#include "simmachine/usb/VirtualAudioDevice.h"

namespace simm {

class VirtualMidiDevice : public VirtualAudioDevice {
public:
    explicit VirtualMidiDevice(DeviceLayout layout);
    // The layout of the product's group; null for ids of no MIDI group.
    static std::shared_ptr<VirtualMidiDevice> ForProduct(uint16_t productId);

    MidiJacks& Jacks() { return jacks_; }
    // wMaxPacketSize of the two bulk endpoints.
    uint16_t BulkPacketSize() const;

    SimUsbAnswer BulkIn(UCHAR endpoint, uint8_t* buffer, size_t capacity) override;
    SimUsbAnswer BulkOut(UCHAR endpoint, const uint8_t* data, size_t length) override;

private:
    MidiJacks jacks_;
};

} // namespace simm
