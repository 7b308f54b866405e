// A loaded driver with one started MIDI model on a virtual MIDI device, and the upper
// driver's MIDI peer on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ModelClasses.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "midi/MidiStreams.h"
#include "simmachine/Machine.h"
#include "simmachine/peers/MidiPeer.h"
#include "simmachine/usb/VirtualMidiDevice.h"

namespace midimodels {

using kxmidi::Bytes;

// The MIDI bytes the host receives from a stream of event packets, by CIN.
inline Bytes MidiBytesOfPackets(const Bytes& packets) {
    static const uint8_t kLength[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    Bytes bytes;
    for (size_t at = 0; at + 4 <= packets.size(); at += 4) {
        const uint8_t length = kLength[packets[at] & 0x0F];
        bytes.insert(bytes.end(), packets.begin() + static_cast<long>(at) + 1,
                     packets.begin() + static_cast<long>(at) + 1 + length);
    }
    return bytes;
}

inline Bytes Concatenated(const std::vector<Bytes>& messages) {
    Bytes all;
    for (const Bytes& m : messages)
        all.insert(all.end(), m.begin(), m.end());
    return all;
}

class MidiModelTest : public ::testing::Test {
  protected:
    void TearDown() override {
        peer.reset();
        if (device) {
            device->Remove();
            device.reset();
        }
        if (machine) {
            machine->UnloadDriver();
            machine.reset();
        }
    }

    // Loads the driver and plugs in a device of productId with its MIDI jacks.
    void PlugIn(USHORT productId) {
        machine = std::make_unique<simm::Machine>();
        ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
        usb = simm::VirtualMidiDevice::ForProduct(productId);
        ASSERT_NE(usb, nullptr);
        NTSTATUS status = STATUS_SUCCESS;
        device = machine->PlugIn(usb, &status);
        ASSERT_NE(device, nullptr) << std::hex << status;
        peer = std::make_unique<simm::MidiPeer>(*device);
    }

    MidiModelDevice& Model() {
        return *static_cast<MidiModelDevice*>(GetDeviceContext(device->Node().Handle())->device);
    }
    simm::MidiJacks& Jacks() { return usb->Jacks(); }
    // Simulated time passes: bulk transfers move once a frame.
    static void Pass(int64_t ms = 20) { ksim::SimClock::AdvanceMs(ms); }

    std::unique_ptr<simm::Machine> machine;
    std::shared_ptr<simm::VirtualMidiDevice> usb;
    std::unique_ptr<simm::Device> device;
    std::unique_ptr<simm::MidiPeer> peer;
};

// One device of each MIDI model class.
class EachMidiModel : public MidiModelTest, public ::testing::WithParamInterface<USHORT> {};

inline const USHORT kMidiModelIds[] = {0x9646, 0x9647, 0xA368, 0xC581};

inline std::string ProductIdName(const ::testing::TestParamInfo<USHORT>& info) {
    char text[8];
    snprintf(text, sizeof text, "%04X", info.param);
    return text;
}

} // namespace midimodels
