// What each device group looks like on the bus: speed, interfaces, streaming endpoints,
// audio class and sample-rate control. Written from the devices' descriptions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "simmachine/VirtualUsbDevice.h"

namespace simm {

enum class DeviceGroup { A361, G964E, G9656, G9646, G9647, A368, C581 };

enum class RateControl {
    None,             // every class request stalls
    ClockReadWrite,   // UAC2 clock source: CUR and RANGE, SET CUR
    ClockReadOnly,    // UAC2 clock source: CUR and RANGE only
    EndpointSetCur,   // UAC1 endpoint sampling frequency: SET_CUR and GET_CUR
};

enum class InterfaceRole { AudioControl, AudioStreamingOut, AudioStreamingIn, Midi, Hid, Vendor };

struct StreamFormat {
    uint8_t channels = 2;
    uint8_t subslotBytes = 4; // container bytes per sample
    uint8_t bitDepth = 24;    // the sample sits in the upper bytes of its container
    uint32_t FrameBytes() const { return uint32_t(channels) * subslotBytes; }
};

struct IsochEndpoint {
    uint8_t address = 0;
    uint16_t maxPacket = 0;
    uint8_t interval = 1;
};

struct InterfaceLayout {
    uint8_t number = 0;
    InterfaceRole role = InterfaceRole::AudioControl;
};

struct DeviceLayout {
    DeviceGroup group = DeviceGroup::A361;
    uint16_t productId = 0;
    bool highSpeed = true;
    bool uac2 = true;
    std::vector<InterfaceLayout> interfaces; // in descriptor order
    IsochEndpoint in, out;
    std::optional<IsochEndpoint> feedback; // explicit feedback IN, on the AS-OUT interface
    StreamFormat inFormat, outFormat;
    RateControl rateControl = RateControl::None;
    uint8_t clockId = 0x10;
    uint32_t sampleRate = 48000;
    std::vector<uint32_t> clockRates{48000}; // RANGE answer: one discrete subrange each
    uint8_t midiIn = 0x83, midiOut = 0x04;  // bulk endpoints of the MIDI interface
    uint8_t hidIn = 0x85;

    const InterfaceLayout* Find(InterfaceRole role) const;
};

// The group's layout for a product id it serves; nullopt for other ids.
std::optional<DeviceLayout> LayoutForProduct(uint16_t productId);
// The group's layout with its first product id.
DeviceLayout LayoutForGroup(DeviceGroup group);
// Variants of the A368 and C581 groups: interfaces numbered from 1, and MIDI-only devices
// with two interfaces.
DeviceLayout NumberedFromOne(DeviceLayout layout);
DeviceLayout MidiOnly(DeviceLayout layout);
// The group without its feedback endpoint (9656 devices may have none).
DeviceLayout WithoutFeedback(DeviceLayout layout);

// The device and configuration descriptors of the layout.
UsbDescriptorSet BuildDescriptors(const DeviceLayout& layout);

// Malformed sets for the error paths: a descriptor of length 0 at `offset`, and a last
// descriptor that runs past wTotalLength.
void MalformZeroLength(UsbDescriptorSet& set, size_t offset);
void MalformPastTotalLength(UsbDescriptorSet& set);

} // namespace simm
