// A device server with one C581 served, and this process's handle on its application
// interface through the bridge's device I/O.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <kx/KxIoctl.h>
#include <kx/KxMessageHeader.h>

#include "ServerProcess.h"
#include "kxbridge/BridgeDeviceIo.h"

class ServedDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << server.Log();
        ASSERT_TRUE(server.Connect(client));
        std::vector<kxbridge::DeviceEntry> devices;
        ASSERT_TRUE(client.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
        uint32_t error = 99;
        device = io.Open(devices[0].functionPath.c_str(), &error);
        ASSERT_EQ(error, 0u);
    }
    void TearDown() override {
        io.Close(device);
        client.Disconnect();
        EXPECT_EQ(server.Stop(), 0) << server.Log();
    }
    // A message with 32-bit words behind its header; false when the driver refused it.
    bool Message(uint32_t id, const std::vector<uint32_t>& words = {}, void* reply = nullptr,
                 uint32_t replySize = 0) {
        std::vector<uint8_t> request(sizeof(MessageHeader) + 4 * words.size());
        const MessageHeader header{static_cast<uint32_t>(request.size()), id, 0};
        std::memcpy(request.data(), &header, sizeof header);
        if (!words.empty())
            std::memcpy(request.data() + sizeof header, words.data(), 4 * words.size());
        MessageHeader answer{};
        uint32_t returned = 0, error = 0;
        return io.Control(device, KX_IOCTL_MESSAGE, request.data(),
                          static_cast<uint32_t>(request.size()), reply != nullptr ? reply : &answer,
                          reply != nullptr ? replySize : 0, &returned, &error);
    }

    ServerProcess server{{"C581"}};
    kxbridge::BridgeClient client;
    kxbridge::BridgeDeviceIo io{client};
    DeviceIoHandle device = kInvalidDeviceIoHandle;
};
