// The device server through its client: devices and their ids, handles, pending
// requests, hot-plug notifications, process ends and the verifier's sink.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>

#include <kx/KxCallbackMessages.h>
#include <kx/KxCapabilities.h>
#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>

#include "ServerProcess.h"
#include "conduix/HardwareId.h"

using namespace kxbridge;

namespace {

constexpr uint32_t kInvalidDeviceRequest = 0xC0000010;

std::vector<uint8_t> U32Bytes(uint32_t v) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class DeviceServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << server.Log();
        ASSERT_TRUE(server.Connect(client));
        ASSERT_TRUE(client.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
    }
    void TearDown() override {
        client.Disconnect();
        EXPECT_EQ(server.Stop(), 0) << server.Log();
    }
    uint32_t OpenApplication(BridgeClient& c) {
        uint32_t handle = 0;
        EXPECT_EQ(c.Open(devices[0].functionPath, &handle), kStatusSuccess);
        return handle;
    }
    uint32_t OpenCallback(BridgeClient& c) {
        uint32_t handle = 0;
        EXPECT_EQ(c.Open(devices[0].functionPath + ConduixCallbackDeviceName, &handle),
                  kStatusSuccess);
        return handle;
    }
    uint32_t AppId(BridgeClient& c, uint32_t application) {
        IoReply r = c.Ioctl(application, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
        EXPECT_EQ(r.status, kStatusSuccess);
        return ReadU32(r.output, 0);
    }
    // Parks a callback request after the start signal; its tag.
    uint32_t Park(BridgeClient& c, uint32_t callback, uint32_t id) {
        EXPECT_EQ(c.Ioctl(callback, KX_IOCTL_CALLBACK, U32Bytes(id), 48).status,
                  kInvalidDeviceRequest);
        const uint32_t tag = c.IoctlAsync(callback, KX_IOCTL_CALLBACK, U32Bytes(id), 48);
        // Requests are answered in order: a completion would have come before this reply.
        std::vector<DeviceEntry> ignored;
        EXPECT_TRUE(c.List(&ignored));
        EXPECT_FALSE(c.Done(tag));
        return tag;
    }

    ServerProcess server;
    BridgeClient client;
    std::vector<DeviceEntry> devices;
};

TEST_F(DeviceServerTest, ListsTheDeviceWithIdsEnumerationAccepts) {
    const DeviceEntry& d = devices[0];
    EXPECT_EQ(d.vendorId, 0x3A7C);
    EXPECT_EQ(d.productId, 0xA361);
    EXPECT_EQ(d.functionDevInst, d.usbDevInst + 1);
    const UsbIds ids = ParseUsbHardwareId(d.hardwareIds.data(), d.hardwareIds.size());
    EXPECT_EQ(ids.vendorId, 0x3A7C);
    EXPECT_EQ(ids.productId, 0xA361);
    EXPECT_EQ(d.hardwareIds.substr(d.hardwareIds.size() - 2), std::u16string(2, u'\0'));
}

TEST_F(DeviceServerTest, CapabilitiesThroughAnOpenHandle) {
    const uint32_t handle = OpenApplication(client);
    ASSERT_NE(handle, 0u);
    IoReply r = client.Ioctl(handle, KX_IOCTL_DEV_CAPS, {}, sizeof(CapabilitiesRecord));
    EXPECT_EQ(r.status, kStatusSuccess);
    ASSERT_EQ(r.information, sizeof(CapabilitiesRecord));
    EXPECT_EQ(ReadU32(r.output, 0), sizeof(CapabilitiesRecord));
    EXPECT_EQ(client.Close(handle), kStatusSuccess);
    EXPECT_EQ(client.Close(handle), kStatusInvalidHandle);
    EXPECT_EQ(client.Ioctl(handle, KX_IOCTL_DEV_CAPS, {}, 156).status, kStatusInvalidHandle);
}

TEST_F(DeviceServerTest, UnknownPathsAreNotOpened) {
    uint32_t handle = 0;
    EXPECT_EQ(client.Open(u"\\\\?\\nothing", &handle), kStatusNoSuchDevice);
    EXPECT_EQ(client.Open(devices[0].functionPath + u"x", &handle), kStatusNoSuchDevice);
    EXPECT_EQ(client.Open(devices[0].usbPath, &handle), kStatusNoSuchDevice);
    EXPECT_EQ(handle, 0u);
}

TEST_F(DeviceServerTest, ParkedCallbackIsDeliveredByTheDriver) {
    const uint32_t application = OpenApplication(client);
    const uint32_t callback = OpenCallback(client);
    const uint32_t tag = Park(client, callback, AppId(client, application));
    std::vector<uint8_t> simulate(24, 0);
    const MessageHeader outer{24, IM_SIMULATE_CALLBACK, 0};
    const MessageHeader embedded{12, IM_CALLBACK_TERMINATE, 0};
    std::memcpy(simulate.data(), &outer, 12);
    std::memcpy(simulate.data() + 12, &embedded, 12);
    EXPECT_EQ(client.Ioctl(application, KX_IOCTL_MESSAGE, simulate, 0).status, kStatusSuccess);
    IoReply parked;
    ASSERT_TRUE(client.Wait(tag, &parked));
    EXPECT_EQ(parked.status, kStatusSuccess);
    EXPECT_EQ(parked.information, 12u);
    EXPECT_EQ(ReadU32(parked.output, 4), IM_CALLBACK_TERMINATE);
}

TEST_F(DeviceServerTest, ACallbackIsInjectedIntoAnotherProcesssParkedRequest) {
    BridgeClient other;
    ASSERT_TRUE(server.Connect(other));
    const uint32_t application = OpenApplication(other);
    const uint32_t callback = OpenCallback(other);
    const uint32_t tag = Park(other, callback, AppId(other, application));
    std::string text;
    ASSERT_EQ(client.Control("parked 1", &text), kStatusSuccess) << text;
    EXPECT_EQ(text, "parked in 1, not in 0");
    const AsioCallbackMessage message = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
    ASSERT_EQ(client.Control("callback 1 " + HexText(&message, sizeof message), &text),
              kStatusSuccess)
        << text;
    EXPECT_EQ(text, "delivered to 1, refused by 0");
    IoReply parked;
    ASSERT_TRUE(other.Wait(tag, &parked));
    EXPECT_EQ(parked.status, kStatusSuccess);
    ASSERT_EQ(parked.information, sizeof message);
    EXPECT_EQ(std::memcmp(parked.output.data(), &message, sizeof message), 0);
}

TEST_F(DeviceServerTest, AnInjectedCallbackNeedsAnotherProcessWithTheDevice) {
    const uint32_t application = OpenApplication(client);
    const TerminateMessage message = MakeTerminateMessage(0);
    const std::string hex = HexText(&message, sizeof message);
    std::string text;
    EXPECT_EQ(client.Control("callback 1 " + hex, &text), kStatusInvalidParameter);
    EXPECT_EQ(text, "no other process has the device open");
    const std::vector<std::string> lines = {
        "callback", "callback 1", "callback 1 zz", "callback 1 0c00",
        "callback 1 " + hex.substr(0, 22), "callback 1 0d" + hex.substr(2), "callback 2 " + hex,
        "parked", "parked 2", "sent", "sent 1 592"};
    for (const std::string& line : lines)
        EXPECT_EQ(client.Control(line, &text), kStatusInvalidParameter) << line << ": " << text;
    EXPECT_EQ(client.Close(application), kStatusSuccess);
}

TEST_F(DeviceServerTest, ASurpriseRemovalEndsAParkedRequestWithTheGoingAwayTerminate) {
    const uint32_t application = OpenApplication(client);
    const uint32_t callback = OpenCallback(client);
    const uint32_t tag = Park(client, callback, AppId(client, application));
    std::string text;
    ASSERT_EQ(client.Control("surprise 1", &text), kStatusSuccess) << text;
    IoReply parked;
    ASSERT_TRUE(client.Wait(tag, &parked));
    EXPECT_EQ(parked.status, kStatusSuccess);
    ASSERT_EQ(parked.information, sizeof(TerminateMessage));
    EXPECT_EQ(ReadU32(parked.output, 4), IM_CALLBACK_TERMINATE);
    EXPECT_EQ(ReadU32(parked.output, 8), kTerminateFlagDeviceGoingAway);
}

TEST_F(DeviceServerTest, AWaitForAParkedCallbackAlsoWaitsForTheProcessToOpen) {
    auto waited = std::async(std::launch::async, [&] {
        std::string text;
        const uint32_t status = client.Control("parked 1", &text);
        return std::make_pair(status, text);
    });
    BridgeClient other;
    ASSERT_TRUE(server.Connect(other));
    const uint32_t application = OpenApplication(other);
    const uint32_t callback = OpenCallback(other);
    Park(other, callback, AppId(other, application));
    const auto [status, text] = waited.get();
    EXPECT_EQ(status, kStatusSuccess) << text;
    EXPECT_EQ(text, "parked in 1, not in 0");
}

TEST_F(DeviceServerTest, MessagesSentToADeviceAreCounted) {
    const uint32_t application = OpenApplication(client);
    const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), &request, 12);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(client.Ioctl(application, KX_IOCTL_MESSAGE, bytes, 16).status, kStatusSuccess);
    std::string text;
    EXPECT_EQ(client.Control("sent 1 " + std::to_string(IM_AUDIO_GET_PPQ) + " 2", &text),
              kStatusSuccess);
    EXPECT_EQ(text, "2");
}

TEST_F(DeviceServerTest, CancelEndsAParkedRequest) {
    const uint32_t application = OpenApplication(client);
    const uint32_t callback = OpenCallback(client);
    const uint32_t tag = Park(client, callback, AppId(client, application));
    client.Cancel(tag);
    IoReply parked;
    ASSERT_TRUE(client.Wait(tag, &parked));
    EXPECT_EQ(parked.status, kStatusCancelled);
}

TEST_F(DeviceServerTest, CloseEndsAParkedRequest) {
    const uint32_t application = OpenApplication(client);
    const uint32_t callback = OpenCallback(client);
    const uint32_t tag = Park(client, callback, AppId(client, application));
    EXPECT_EQ(client.Close(callback), kStatusSuccess);
    IoReply parked;
    ASSERT_TRUE(client.Wait(tag, &parked));
    EXPECT_NE(parked.status, kStatusSuccess);
}

TEST_F(DeviceServerTest, DroppedConnectionEndsItsProcess) {
    std::string text;
    {
        BridgeClient other;
        ASSERT_TRUE(server.Connect(other));
        const uint32_t application = OpenApplication(other);
        const uint32_t callback = OpenCallback(other);
        Park(other, callback, AppId(other, application));
        std::vector<MappingEntry> mappings;
        ASSERT_TRUE(other.Mappings(&mappings));
        EXPECT_EQ(mappings.size(), 1u);
        ASSERT_EQ(client.Control("clients", &text), kStatusSuccess);
        EXPECT_EQ(text, "2");
    }
    ASSERT_EQ(client.Control("drain 1", &text), kStatusSuccess);
    EXPECT_NE(text.find("ended: handles=0 pending=0 mappings=0"), std::string::npos) << text;
}

TEST_F(DeviceServerTest, UnplugAndReplugAreAnnounced) {
    const uint32_t handle = OpenApplication(client);
    std::string text;
    ASSERT_EQ(client.Control("unplug 1", &text), kStatusSuccess) << text;
    Notification n;
    ASSERT_TRUE(client.NextNotification(&n));
    EXPECT_EQ(n.event, 1u);
    EXPECT_EQ(n.device.usbPath, devices[0].usbPath);
    EXPECT_EQ(client.Ioctl(handle, KX_IOCTL_DEV_CAPS, {}, 156).status, kStatusDeviceRemoved);
    std::vector<DeviceEntry> now;
    ASSERT_TRUE(client.List(&now));
    EXPECT_TRUE(now.empty());

    ASSERT_EQ(client.Control("plug A361", &text), kStatusSuccess) << text;
    ASSERT_TRUE(client.NextNotification(&n));
    EXPECT_EQ(n.event, 0u);
    EXPECT_EQ(n.device.number, 2u);
    EXPECT_NE(n.device.usbPath, devices[0].usbPath);
    EXPECT_EQ(client.Close(handle), kStatusSuccess);
}

TEST_F(DeviceServerTest, BadControlLinesAreRefused) {
    for (const char* line : {"", "plug", "plug XYZ", "plug 10000", "unplug 9", "surprise x",
                             "peek 0 4", "poke 10 zz", "fly"})
        EXPECT_EQ(client.Control(line), kStatusInvalidParameter) << line;
}

TEST(DeviceServer, BrokenRuleFailsTheRequestAndTheExit) {
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    BridgeClient client;
    ASSERT_TRUE(server.Connect(client));
    EXPECT_EQ(client.Control("break-rule"), kStatusVerifierFailure);
    client.Disconnect();
    EXPECT_EQ(server.Stop(), 1);
    EXPECT_NE(server.Log().find("verifier: unsupported: a broken rule"), std::string::npos)
        << server.Log();
}

// A raw connection that sends bytes, then reads until the server closes it.
bool ServerClosesAfter(uint16_t port, const std::vector<uint8_t>& bytes) {
    const auto s = BridgeClient::ConnectLoopback(port);
    if (s == BridgeClient::kNoSocket)
        return false;
    send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char c;
    const bool closed = recv(static_cast<int>(s), &c, 1, 0) == 0;
    BridgeClient::CloseSocket(s);
    return closed;
}

TEST(DeviceServer, MalformedInputDropsOnlyThatClient) {
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    BridgeClient good;
    ASSERT_TRUE(server.Connect(good));
    const std::vector<std::vector<uint8_t>> inputs = {
        {4, 0, 0, 0, 1, 0, 0, 0},                         // body under a header
        {0xFF, 0xFF, 0xFF, 0xFF},                         // body over the limit
        {8, 0, 0, 0, 99, 0, 0, 0, 1, 0, 0, 0},            // unknown type
        {9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},          // bytes after a List
        {12, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}, // path longer than the body
    };
    for (const auto& input : inputs)
        EXPECT_TRUE(ServerClosesAfter(server.Port(), input));
    std::vector<DeviceEntry> devices;
    EXPECT_TRUE(good.List(&devices));
    EXPECT_EQ(devices.size(), 1u);
    good.Disconnect();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

} // namespace
