// A loaded driver with one started device of the test model, and helpers to talk to it
// as applications do.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <kx/KxProtocol.h>

#include "device/tests/support/TestModelDevice.h"
#include "simmachine/Machine.h"

std::vector<uint8_t> MakeMessage(uint32_t id, uint32_t size);
std::vector<uint8_t> MakeIdInput(uint32_t id);
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset);

class CoreDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the driver and plugs in a device of productId; false when either fails.
    bool StartDevice(USHORT productId = kTestModelProductId);
    void RemoveDevice(bool surprise = false);

    std::unique_ptr<simm::Handle> OpenApplication(ksim::SimProcess& process);
    std::unique_ptr<simm::Handle> OpenCallback(ksim::SimProcess& process);
    // KX_IOCTL_GET_APP_CONTEXT on an application handle; 0 on failure.
    uint32_t AppId(simm::Handle& handle);
    // A KX_IOCTL_CALLBACK request for id, sent asynchronously.
    std::shared_ptr<ksim::PendingIo> SendCallback(simm::Handle& handle, uint32_t id,
                                                  size_t outputLength = 48);
    // The first callback request, which the driver refuses as the start signal.
    void SendStartSignal(simm::Handle& handle, uint32_t id);

    DEVICE_CONTEXT* DeviceContext();
    TestModelDevice* Model();
    // Lets simulated time pass until every simulated thread waits again.
    void Settle();

    ksim::SimProcess host{"host"};
    ksim::SimProcess other{"other"};
    std::unique_ptr<simm::Machine> machine;
    std::unique_ptr<simm::Device> device;
};
