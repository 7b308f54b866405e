// The backend's device I/O over the device server: what the backend sees of opens,
// requests, parked callbacks, closes and buffers the driver maps into its process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>

#include <kx/KxCallbackMessages.h>
#include <kx/KxCapabilities.h>
#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessages.h>

#include "ServerProcess.h"
#include "kxbridge/BridgeDeviceIo.h"

using namespace kxbridge;

namespace {

constexpr uint32_t kWin32InvalidFunction = 1;
constexpr uint32_t kWin32InvalidParameter = 87;

class BridgeDeviceIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << server.Log();
        ASSERT_TRUE(server.Connect(client));
        ASSERT_TRUE(server.Connect(control));
        std::vector<DeviceEntry> devices;
        ASSERT_TRUE(client.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
        path = devices[0].functionPath;
    }
    void TearDown() override {
        client.Disconnect();
        control.Disconnect();
        EXPECT_EQ(server.Stop(), 0) << server.Log();
    }
    DeviceIoHandle OpenPath(const std::u16string& p) {
        uint32_t error = 99;
        const DeviceIoHandle h = io.Open(p.c_str(), &error);
        EXPECT_EQ(error, 0u);
        return h;
    }
    uint32_t AppId(DeviceIoHandle device) {
        uint32_t id = 0, returned = 0, error = 0;
        EXPECT_TRUE(io.Control(device, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, &id, sizeof id,
                               &returned, &error));
        return id;
    }
    // The callback wait of the backend: the first request is refused (the start
    // signal), the next one stays parked until the driver completes it.
    std::future<std::pair<bool, uint32_t>> ParkCallback(DeviceIoHandle callback, uint32_t id,
                                                        uint8_t* message) {
        uint32_t returned = 0, error = 0;
        EXPECT_FALSE(io.Control(callback, KX_IOCTL_CALLBACK, &id, sizeof id, message, 48,
                                &returned, &error));
        EXPECT_EQ(error, kWin32InvalidFunction);
        return std::async(std::launch::async, [this, callback, id, message] {
            uint32_t returned = 0, error = 0;
            const bool ok = io.Control(callback, KX_IOCTL_CALLBACK, &id, sizeof id, message, 48,
                                       &returned, &error);
            return std::make_pair(ok, ok ? returned : error);
        });
    }

    ServerProcess server;
    BridgeClient client;
    BridgeClient control; // another process: the test's own control lines
    BridgeDeviceIo io{client};
    std::u16string path;
};

TEST_F(BridgeDeviceIoTest, RequestsReachTheDriver) {
    const DeviceIoHandle device = OpenPath(path);
    ASSERT_NE(device, kInvalidDeviceIoHandle);
    CapabilitiesRecord caps{};
    uint32_t returned = 0, error = 0;
    ASSERT_TRUE(io.Control(device, KX_IOCTL_DEV_CAPS, nullptr, 0, &caps, sizeof caps, &returned,
                           &error));
    EXPECT_EQ(returned, sizeof caps);
    EXPECT_EQ(caps.size, sizeof caps);
    // Too short an output: the driver's refusal as the system's error.
    EXPECT_FALSE(io.Control(device, KX_IOCTL_DEV_CAPS, nullptr, 0, &caps, 4, &returned, &error));
    EXPECT_EQ(error, kWin32InvalidParameter);
    EXPECT_EQ(returned, 0u);
    io.Close(device);
    EXPECT_FALSE(io.Control(device, KX_IOCTL_DEV_CAPS, nullptr, 0, &caps, sizeof caps, &returned,
                            &error));
    EXPECT_EQ(error, kWin32InvalidHandle);
}

TEST_F(BridgeDeviceIoTest, BadArgumentsAndUnknownPathsAreRefused) {
    uint32_t error = 0;
    EXPECT_EQ(io.Open(nullptr, &error), kInvalidDeviceIoHandle);
    EXPECT_EQ(error, kWin32InvalidParameter);
    EXPECT_EQ(io.Open(u"\\\\?\\nothing", &error), kInvalidDeviceIoHandle);
    EXPECT_EQ(error, kWin32FileNotFound);
    const DeviceIoHandle device = OpenPath(path);
    uint8_t buffer[16] = {};
    uint32_t returned = 0;
    struct Case {
        DeviceIoHandle handle;
        const void* input;
        uint32_t inputSize;
        void* output;
        uint32_t outputSize;
        uint32_t error;
    };
    const Case cases[] = {
        {kInvalidDeviceIoHandle, nullptr, 0, buffer, 16, kWin32InvalidHandle},
        {DeviceIoHandle{1} << 40, nullptr, 0, buffer, 16, kWin32InvalidHandle},
        {device, nullptr, 4, buffer, 16, kWin32InvalidParameter},
        {device, buffer, 4, nullptr, 16, kWin32InvalidParameter},
        {device, nullptr, 0, buffer, kMaxIoLength + 1, kWin32InvalidParameter},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(io.Control(c.handle, KX_IOCTL_DEV_CAPS, c.input, c.inputSize, c.output,
                                c.outputSize, &returned, &error));
        EXPECT_EQ(error, c.error);
    }
    io.Close(device);
}

TEST_F(BridgeDeviceIoTest, AMappedBufferIsNamedByItsAddressHere) {
    const DeviceIoHandle device = OpenPath(path);
    const MessageHeader request{12, IM_GET_DRIVER_DASHBOARD, 0};
    SharedBufferReply reply{};
    uint32_t returned = 0, error = 0;
    ASSERT_TRUE(io.Control(device, KX_IOCTL_MESSAGE, &request, sizeof request, &reply,
                           sizeof reply, &returned, &error))
        << error;
    ASSERT_EQ(returned, sizeof reply);
    std::vector<MappingEntry> mappings;
    ASSERT_TRUE(client.Mappings(&mappings));
    ASSERT_EQ(mappings.size(), 1u);
    const MappingEntry& m = mappings[0];
    EXPECT_FALSE(reply.address >= m.address && reply.address < m.address + m.size)
        << "the server's address was handed on";
    // The server's view of the same bytes: the dashboard's offset in the mapping.
    auto* here = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reply.address));
    uint8_t* base = static_cast<uint8_t*>(client.MapServerAddress(m.address, 1));
    ASSERT_NE(base, nullptr);
    ASSERT_GE(here, base);
    ASSERT_LE(here + reply.size, base + m.size);
    const uint64_t there = m.address + static_cast<uint64_t>(here - base);
    std::memcpy(here, "\x5a\xa5\x01\x02", 4);
    std::string text;
    ASSERT_EQ(client.Peek(there, 4, &text), kStatusSuccess) << text;
    EXPECT_EQ(text, "5aa50102");
    io.Close(device);
}

TEST_F(BridgeDeviceIoTest, AParkedCallbackWaitsForTheDriver) {
    const DeviceIoHandle device = OpenPath(path);
    const DeviceIoHandle callback = OpenPath(path + ConduixCallbackDeviceName);
    uint8_t received[48] = {};
    auto wait = ParkCallback(callback, AppId(device), received);
    const AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
    std::string text;
    ASSERT_EQ(control.Control("callback 1 " + HexText(&message, sizeof message), &text),
              kStatusSuccess)
        << text;
    const auto [ok, returned] = wait.get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(returned, sizeof message);
    EXPECT_EQ(std::memcmp(received, &message, sizeof message), 0);
    io.Close(callback);
    io.Close(device);
}

TEST_F(BridgeDeviceIoTest, ClosingTheDeviceHandleEndsAParkedCallback) {
    // What the backend does to end its callback thread.
    const DeviceIoHandle device = OpenPath(path);
    const DeviceIoHandle callback = OpenPath(path + ConduixCallbackDeviceName);
    uint8_t received[48] = {};
    auto wait = ParkCallback(callback, AppId(device), received);
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    io.Close(device);
    // The driver completes what the ended context had parked, with its refusal.
    const auto [ok, result] = wait.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, kWin32InvalidFunction);
    io.Close(callback);
}

TEST_F(BridgeDeviceIoTest, ALostServerFailsEveryRequest) {
    const DeviceIoHandle device = OpenPath(path);
    client.Disconnect();
    uint8_t buffer[156];
    uint32_t returned = 0, error = 0;
    EXPECT_FALSE(io.Control(device, KX_IOCTL_DEV_CAPS, nullptr, 0, buffer, sizeof buffer,
                            &returned, &error));
    EXPECT_EQ(error, kWin32DeviceNotConnected);
    EXPECT_EQ(io.Open(path.c_str(), &error), kInvalidDeviceIoHandle);
    EXPECT_EQ(error, kWin32DeviceNotConnected);
    io.Close(device);
}

} // namespace
