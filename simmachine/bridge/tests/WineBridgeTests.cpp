// A Windows program reaches the device driver on the simulated machine: the server's
// device, an open handle, a control request, and the application buffer mapped here
// through the server's shared-memory file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kx/KxCapabilities.h>
#include <kx/KxIoctl.h>

#include "conduix/DeviceEnumeration.h"
#include "kxbridge/BridgeDeviceTree.h"

using namespace kxbridge;

namespace {

bool ConnectToServer(BridgeClient& client) {
    const char* port = std::getenv("KX_BRIDGE_PORT");
    return port != nullptr && client.Connect(static_cast<uint16_t>(std::atoi(port)));
}

TEST(WineBridge, OpensTheDeviceAndSharesItsBuffer) {
    BridgeClient client;
    ASSERT_TRUE(ConnectToServer(client));
    std::vector<DeviceEntry> devices;
    ASSERT_TRUE(client.List(&devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].productId, 0xA361);
    uint32_t handle = 0;
    ASSERT_EQ(client.Open(devices[0].functionPath, &handle), kStatusSuccess);
    IoReply caps = client.Ioctl(handle, KX_IOCTL_DEV_CAPS, {}, sizeof(CapabilitiesRecord));
    EXPECT_EQ(caps.status, kStatusSuccess);
    EXPECT_EQ(caps.information, sizeof(CapabilitiesRecord));

    std::vector<MappingEntry> mappings;
    ASSERT_TRUE(client.Mappings(&mappings));
    ASSERT_EQ(mappings.size(), 1u);
    const uint64_t at = mappings[0].address + mappings[0].size - 4;
    auto* here = static_cast<uint8_t*>(client.MapServerAddress(at, 4));
    ASSERT_NE(here, nullptr) << mappings[0].file;
    std::memcpy(here, "\x01\x02\x03\x04", 4);
    std::string text;
    ASSERT_EQ(client.Peek(at, 4, &text), kStatusSuccess) << text;
    EXPECT_EQ(text, "01020304");
    ASSERT_EQ(client.Poke(at, "f0e0"), kStatusSuccess);
    EXPECT_EQ(here[0], 0xF0);
    EXPECT_EQ(here[1], 0xE0);
    EXPECT_EQ(client.Close(handle), kStatusSuccess);
}

TEST(WineBridge, EnumerationListsTheServedDevice) {
    BridgeClient client;
    ASSERT_TRUE(ConnectToServer(client));
    BridgeDeviceTree tree(client);
    DeviceList list(tree, [](uint16_t productId) { return productId == 0xA361; });
    list.Enumerate(nullptr, nullptr);
    list.Prune();
    ASSERT_EQ(list.Descriptors().size(), 1u);
    const ConduixDeviceDescriptor& d = *list.Descriptors()[0];
    EXPECT_EQ(d.info.vendorId, 0x3A7Cu);
    EXPECT_EQ(d.info.productId, 0xA361u);
    uint32_t handle = 0;
    ASSERT_EQ(client.Open(d.functionInterfacePath, &handle), kStatusSuccess);
    EXPECT_EQ(client.Close(handle), kStatusSuccess);
}

} // namespace
