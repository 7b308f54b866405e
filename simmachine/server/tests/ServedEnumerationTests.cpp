// Enumeration over the device server's machine: the served device is listed with its
// name and ids and gets the driver's interface as its function path; an unplugged one
// is no longer found, a replugged one is listed again with the next id.
#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "conduix/DeviceEnumeration.h"
#include "kxbridge/BridgeDeviceTree.h"

using namespace kxbridge;

namespace {

TEST(ServedEnumeration, ListsPrunesAndFollowsPlugging) {
    ServerProcess server({"A361", "9648"});
    ASSERT_TRUE(server.Running()) << server.Log();
    BridgeClient client;
    ASSERT_TRUE(server.Connect(client));
    BridgeDeviceTree tree(client);
    DeviceList list(tree, [](uint16_t productId) { return productId == 0x9648; });

    list.Enumerate(nullptr, nullptr);
    list.Prune();
    ASSERT_EQ(list.Descriptors().size(), 1u);
    const ConduixDeviceDescriptor& d = *list.Descriptors()[0];
    EXPECT_EQ(d.info.productId, 0x9648u);
    EXPECT_EQ(std::u16string(d.info.productName), u"Calvex Deck");
    std::vector<DeviceEntry> served;
    ASSERT_TRUE(client.List(&served));
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(d.info.devInst, served[1].usbDevInst);
    EXPECT_EQ(std::u16string(d.info.usbInterfacePath), served[1].usbPath);
    EXPECT_EQ(std::u16string(d.functionInterfacePath), served[1].functionPath);
    uint32_t handle = 0;
    EXPECT_EQ(client.Open(d.functionInterfacePath, &handle), kStatusSuccess);
    EXPECT_EQ(client.Close(handle), kStatusSuccess);

    ASSERT_EQ(client.Control("unplug 2"), kStatusSuccess);
    Notification removal;
    ASSERT_TRUE(client.NextNotification(&removal));
    EXPECT_NE(list.FindByUsbPath(removal.device.usbPath.c_str()), nullptr);
    list.Unlink(list.FindByUsbPath(removal.device.usbPath.c_str()));
    EXPECT_TRUE(list.Descriptors().empty());

    ASSERT_EQ(client.Control("plug 9648"), kStatusSuccess);
    Notification arrival;
    ASSERT_TRUE(client.NextNotification(&arrival));
    ConduixDeviceDescriptor* added = nullptr;
    list.Enumerate(arrival.device.usbPath.c_str(), &added);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->info.id, 1u);
    list.Prune();
    ConduixDeviceDescriptor* kept = list.FindById(1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::u16string(kept->functionInterfacePath), arrival.device.functionPath);
    client.Disconnect();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

} // namespace
