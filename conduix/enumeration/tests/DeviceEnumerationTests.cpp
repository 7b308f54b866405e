#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FakeDeviceTree.h"
#include "conduix/DeviceEnumeration.h"

namespace {

constexpr uint32_t kDriverClass = DeviceInterfaceGuid.Data1;
constexpr uint32_t kHidClass = HidInterfaceGuid.Data1;
constexpr uint32_t kUsbClass = UsbDeviceInterfaceGuid.Data1;

class DeviceEnumerationTest : public ::testing::Test {
  protected:
    DeviceList list{tree, [this](uint16_t pid) { return configured.count(pid) != 0; }};
    FakeDeviceTree tree;
    std::set<uint16_t> configured{0x9641, 0x9646, 0x9648, 0xA361};

    // A USB device with the driver's interface on a child.
    void AddListedDevice(uint32_t devInst, uint16_t productId, const std::u16string& path) {
        tree.AddUsb(devInst, productId, path);
        tree.Add(devInst + 1, devInst).interfaces[kDriverClass].push_back(path + u"#driver");
    }
    std::u16string Name(size_t i) { return list.Descriptors()[i]->info.productName; }
};

TEST_F(DeviceEnumerationTest, ListsAcceptedDeviceWithTableName) {
    AddListedDevice(10, 0x9648, u"\\\\?\\usb#a");
    list.Enumerate(nullptr, nullptr);
    list.Prune();
    ASSERT_EQ(list.Descriptors().size(), 1u);
    const ConduixDeviceDescriptor& d = *list.Descriptors()[0];
    EXPECT_EQ(d.info.size, 1044u);
    EXPECT_EQ(d.info.id, 0u);
    EXPECT_EQ(d.info.vendorId, 0x3A7Cu);
    EXPECT_EQ(d.info.productId, 0x9648u);
    EXPECT_EQ(d.info.devInst, 10u);
    EXPECT_EQ(d.devInst, 10u);
    EXPECT_EQ(Name(0), u"Calvex Deck");
    EXPECT_EQ(std::u16string(d.info.usbInterfacePath), u"\\\\?\\usb#a");
    EXPECT_EQ(std::u16string(d.functionInterfacePath), u"\\\\?\\usb#a#driver");
}

TEST_F(DeviceEnumerationTest, ProductOutsideTheTableKeepsItsDescription) {
    tree.AddUsb(10, 0xA361, u"p", u"Kelmor Amp");
    list.Enumerate(nullptr, nullptr);
    ASSERT_EQ(list.Descriptors().size(), 1u);
    EXPECT_EQ(Name(0), u"Kelmor Amp");
}

TEST_F(DeviceEnumerationTest, SkipsWhatIsNotListed) {
    tree.AddUsb(10, 0x9646, u"no-description").description.reset();
    tree.AddUsb(20, 0x9646, u"no-ids").hardwareIds.reset();
    tree.AddUsb(30, 0x9646, u"other-vendor").hardwareIds = u"USB\\VID_3A7D&PID_9646";
    tree.AddUsb(40, 0x9999, u"unconfigured");
    tree.AddUsb(50, 0x9646, u"no-usb-part").hardwareIds = u"HID\\VID_3A7C&PID_9646";
    tree.AddUsb(60, 0x9646, u"five-digit-vid").hardwareIds = u"USB\\VID_13A7C&PID_9646";
    list.Enumerate(nullptr, nullptr);
    EXPECT_TRUE(list.Descriptors().empty());
}

TEST_F(DeviceEnumerationTest, DuplicatePathsGiveOneDescriptor) {
    FakeDeviceTree::Node& node = tree.AddUsb(10, 0x9646, u"\\\\?\\USB#A");
    node.interfaces[kUsbClass].push_back(u"\\\\?\\usb#a");
    list.Enumerate(nullptr, nullptr);
    list.Enumerate(nullptr, nullptr);
    ASSERT_EQ(list.Descriptors().size(), 1u);
}

TEST_F(DeviceEnumerationTest, PathNarrowsToOneInterfaceAndHandsItBack) {
    tree.AddUsb(10, 0x9646, u"first");
    tree.AddUsb(20, 0x9641, u"Second");
    ConduixDeviceDescriptor* added = nullptr;
    list.Enumerate(u"SECOND", &added);
    ASSERT_EQ(list.Descriptors().size(), 1u);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->info.productId, 0x9641u);
    list.Enumerate(nullptr, &added);
    ASSERT_EQ(list.Descriptors().size(), 2u);
    EXPECT_EQ(list.Descriptors()[1]->info.id, 1u);
    list.Enumerate(u"second", &added);
    EXPECT_EQ(added, nullptr);
}

TEST_F(DeviceEnumerationTest, DriverInterfaceIsPreferredOverHid) {
    tree.AddUsb(10, 0x9646, u"usb");
    tree.Add(11, 10).interfaces[kHidClass].push_back(u"hid-path");
    tree.Add(12, 11).interfaces[kDriverClass].push_back(u"driver-path");
    tree.AddUsb(20, 0x9641, u"usb2");
    tree.Add(21, 20).interfaces[kHidClass].push_back(u"hid-only");
    list.Enumerate(nullptr, nullptr);
    const DeviceList::PruneResult result = list.Prune();
    ASSERT_EQ(list.Descriptors().size(), 2u);
    EXPECT_EQ(std::u16string(list.Descriptors()[0]->functionInterfacePath), u"driver-path");
    EXPECT_EQ(std::u16string(list.Descriptors()[1]->functionInterfacePath), u"hid-only");
    EXPECT_EQ(result.hidFallbacks, std::vector<uint32_t>{list.Descriptors()[1]->info.id})
        << "the fallback is reported";
    EXPECT_TRUE(result.dropped.empty());
}

TEST_F(DeviceEnumerationTest, PruneDropsTheFirstAndStillExaminesTheNext) {
    tree.AddUsb(10, 0x9646, u"bare");
    AddListedDevice(20, 0x9641, u"kept");
    tree.AddUsb(30, 0x9648, u"bare-too");
    list.Enumerate(nullptr, nullptr);
    ASSERT_EQ(list.Descriptors().size(), 3u);
    const DeviceList::PruneResult result = list.Prune();
    ASSERT_EQ(list.Descriptors().size(), 1u);
    EXPECT_EQ(result.dropped, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(std::u16string(list.Descriptors()[0]->info.usbInterfacePath), u"kept");
}

TEST_F(DeviceEnumerationTest, InterfaceOnAnotherDeviceDoesNotCount) {
    tree.AddUsb(10, 0x9646, u"usb");
    tree.Add(99).interfaces[kDriverClass].push_back(u"elsewhere");
    list.Enumerate(nullptr, nullptr);
    list.Prune();
    EXPECT_TRUE(list.Descriptors().empty());
}

TEST_F(DeviceEnumerationTest, PathsThatDoNotFitAreNotFound) {
    tree.AddUsb(10, 0x9646, std::u16string(255, u'u'));
    tree.AddUsb(20, 0x9641, std::u16string(254, u'v'));
    tree.Add(21, 20).interfaces[kDriverClass].push_back(std::u16string(256, u'd'));
    tree.Add(22, 20).interfaces[kHidClass].push_back(std::u16string(255, u'h'));
    list.Enumerate(nullptr, nullptr);
    ASSERT_EQ(list.Descriptors().size(), 1u);
    EXPECT_EQ(std::u16string(list.Descriptors()[0]->info.usbInterfacePath).size(), 254u);
    list.Prune();
    ASSERT_EQ(list.Descriptors().size(), 1u);
    // The driver's path is too long: the whole HID path is taken, never a cut one.
    EXPECT_EQ(std::u16string(list.Descriptors()[0]->functionInterfacePath),
              std::u16string(255, u'h'));
}

TEST_F(DeviceEnumerationTest, ParentWalkStopsAfterSixtyFourLevels) {
    tree.AddUsb(1, 0x9646, u"usb");
    // A chain of 100 devices below the USB device, the driver's interface at its foot;
    // a cycle above a second interface's device.
    for (uint32_t i = 2; i <= 101; ++i)
        tree.Add(i, i - 1);
    tree.Add(101, 100).interfaces[kDriverClass].push_back(u"deep");
    tree.Add(200, 201);
    tree.Add(201, 200).interfaces[kHidClass].push_back(u"cycle");
    list.Enumerate(nullptr, nullptr);
    tree.parentCalls = 0;
    list.Prune();
    EXPECT_TRUE(list.Descriptors().empty());
    EXPECT_LE(tree.parentCalls, 2 * 65);
}

TEST_F(DeviceEnumerationTest, UnlinkAndFind) {
    AddListedDevice(10, 0x9646, u"Path");
    list.Enumerate(nullptr, nullptr);
    ConduixDeviceDescriptor* d = list.FindByUsbPath(u"PATH");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(list.FindById(0), d);
    auto taken = list.Unlink(d);
    EXPECT_EQ(taken.get(), d);
    EXPECT_EQ(list.FindById(0), nullptr);
    EXPECT_EQ(list.Unlink(d), nullptr);
}

} // namespace
