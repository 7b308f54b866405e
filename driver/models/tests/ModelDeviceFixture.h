// A model on the simulated machine: a virtual device of a group's layout plugged in, with
// the ASIO host and AVStream peers, and what the tests read of the virtual device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModelClasses.h"
#include "ModelView.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "ksim/Clock.h"
#include "ksim/Faults.h"
#include "ksim/Process.h"
#include "simmachine/Machine.h"
#include "simmachine/peers/AsioHostPeer.h"
#include "simmachine/peers/AvStreamPeer.h"
#include "simmachine/usb/VirtualAudioDevice.h"

class ModelDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ksim::SimFaults::Reset();
        machine = std::make_unique<simm::Machine>();
        ASSERT_EQ(machine->LoadDriver(DriverEntry), STATUS_SUCCESS);
    }
    void TearDown() override {
        ksim::SimFaults::Reset();
        asio.reset();
        avStream.reset();
        if (device)
            device->Remove();
        device.reset();
        machine->UnloadDriver();
        machine.reset();
    }

    // Plugs in a virtual device of the layout (descriptors built from it unless given).
    ModelView PlugIn(const simm::DeviceLayout& layout, NTSTATUS* status = nullptr) {
        return PlugIn(std::make_shared<simm::VirtualAudioDevice>(layout), status);
    }
    ModelView PlugIn(std::shared_ptr<simm::VirtualAudioDevice> virtualDevice,
                     NTSTATUS* status = nullptr) {
        usb = virtualDevice;
        NTSTATUS ignored;
        device = machine->PlugIn(usb, status != nullptr ? status : &ignored);
        if (!device)
            return nullptr;
        return Model();
    }
    // The model, whichever base its class stands on.
    ModelView Model() {
        return ModelView(GetDeviceContext(device->Node().Handle())->device);
    }

    // An ASIO host owning the client with an announced layout.
    simm::AsioHostPeer& AttachAsio() {
        asio = std::make_unique<simm::AsioHostPeer>(*device, host);
        EXPECT_TRUE(asio->Open());
        EXPECT_EQ(asio->GetSharedBuffer(), STATUS_SUCCESS);
        EXPECT_TRUE(asio->LayOut({{0}, {0}, 256, 24, 48000}));
        EXPECT_EQ(asio->Ready(), STATUS_SUCCESS);
        return *asio;
    }
    simm::AvStreamPeer& AttachAvStream() {
        avStream = std::make_unique<simm::AvStreamPeer>(*device);
        EXPECT_EQ(avStream->StartDevice(2, 2), STATUS_SUCCESS);
        return *avStream;
    }

    // Alternate settings of the layout's two streaming interfaces.
    std::vector<int> StreamingSettings() const {
        std::vector<int> settings;
        for (const auto& i : usb->Layout().interfaces)
            if (i.role == simm::InterfaceRole::AudioStreamingIn ||
                i.role == simm::InterfaceRole::AudioStreamingOut)
                settings.push_back(usb->AlternateSetting(i.number));
        return settings;
    }
    // Class requests of the control log from index first on.
    std::vector<WDF_USB_CONTROL_SETUP_PACKET> ClassRequests(size_t first = 0) const {
        std::vector<WDF_USB_CONTROL_SETUP_PACKET> requests;
        const auto log = usb->ControlLog();
        for (size_t k = first; k < log.size(); ++k)
            if ((log[k].Packet.bm & 0x60) == 0x20)
                requests.push_back(log[k]);
        return requests;
    }
    // Lets the worker and the stream run.
    static void Run(int64_t ms) { ksim::SimClock::AdvanceMs(ms); }

    std::unique_ptr<simm::Machine> machine;
    std::shared_ptr<simm::VirtualAudioDevice> usb;
    std::unique_ptr<simm::Device> device;
    ksim::SimProcess host{"host"};
    std::unique_ptr<simm::AsioHostPeer> asio;
    std::unique_ptr<simm::AvStreamPeer> avStream;
};
