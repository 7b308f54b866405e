// A loaded driver with one started device of a virtual audio device group, driven by the
// engine's test model, on the manual simulated clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ksim/UsbHost.h"
#include "simmachine/Machine.h"
#include "simmachine/usb/VirtualAudioDevice.h"
#include "streaming/tests/support/StreamTestModel.h"

// The test model's description of a group's device.
StreamTestLayout TestLayoutFor(const simm::DeviceLayout& layout);

// Checks that every non-silent frame follows the one before it in the counter pattern;
// returns the number of breaks (a gap or a repeat) and counts the frames checked.
size_t CounterBreaks(const std::vector<std::vector<int32_t>>& channels, unsigned bitDepth,
                     size_t* frames = nullptr);

class StreamingTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Loads the driver and plugs in the virtual device; false when either fails.
    bool Start(std::shared_ptr<simm::VirtualAudioDevice> usb);
    bool Start(simm::DeviceGroup group);
    void Remove(bool surprise = false);

    StreamTestModel* Model();
    simm::VirtualAudioDevice& Usb() { return *usb; }
    ksim::SimHostController& Host() { return usb->Host(); }
    // Lets simulated time pass, then waits until every completion has been processed.
    void RunMs(int64_t ms);

    std::unique_ptr<simm::Machine> machine;
    std::unique_ptr<simm::Device> device;
    std::shared_ptr<simm::VirtualAudioDevice> usb;
};
