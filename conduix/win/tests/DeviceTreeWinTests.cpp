// The SetupAPI device tree under Wine: a device made in the prefix's device
// registry with a hardware id, a description and two interfaces is listed
// and pruned as enumeration expects; then removed again.
#include <windows.h>

#include <cfgmgr32.h>
#include <gtest/gtest.h>
#include <setupapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceTree_Win.h"
#include "conduix/DeviceEnumeration.h"
#include "conduix/HardwareId.h"

namespace {

GUID ToGuid(const KxGuid& guid) {
    GUID out;
    std::memcpy(&out, &guid, sizeof out);
    return out;
}

// A device of the prefix's registry, removed when the test ends.
class MadeDevice {
  public:
    MadeDevice(const wchar_t* name, const std::wstring& hardwareIds, const wchar_t* description) {
        const GUID deviceClass = ToGuid(UsbDeviceInterfaceGuid); // any class will do
        _set = SetupDiCreateDeviceInfoList(&deviceClass, nullptr);
        _device.cbSize = sizeof _device;
        if (_set == INVALID_HANDLE_VALUE ||
            !SetupDiCreateDeviceInfoW(_set, name, &deviceClass, description, nullptr,
                                      DICD_GENERATE_ID, &_device)) {
            error = GetLastError();
            return;
        }
        if (!SetupDiRegisterDeviceInfo(_set, &_device, 0, nullptr, nullptr, nullptr)) {
            error = GetLastError();
            return;
        }
        _registered = true;
        if (!SetupDiSetDeviceRegistryPropertyW(
                _set, &_device, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(hardwareIds.data()),
                static_cast<DWORD>(hardwareIds.size() * sizeof(wchar_t)))) {
            error = GetLastError();
            return;
        }
        if (description &&
            !SetupDiSetDeviceRegistryPropertyW(
                _set, &_device, SPDRP_DEVICEDESC, reinterpret_cast<const BYTE*>(description),
                static_cast<DWORD>((wcslen(description) + 1) * sizeof(wchar_t)))) {
            error = GetLastError();
            return;
        }
        made = true;
    }
    ~MadeDevice() {
        if (_registered) {
            SetupDiRemoveDevice(_set, &_device);
        }
        if (_set != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(_set);
        }
    }
    // Adds an interface of the class; its path, or empty.
    std::u16string AddInterface(const KxGuid& interfaceClass) {
        const GUID guid = ToGuid(interfaceClass);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiCreateDeviceInterfaceW(_set, &_device, &guid, nullptr, 0, &data)) {
            error = GetLastError();
            return {};
        }
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(_set, &data, nullptr, 0, &size, nullptr);
        std::vector<uint8_t> storage(size + 2, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (size == 0 || !SetupDiGetDeviceInterfaceDetailW(_set, &data, detail, size, nullptr,
                                                           nullptr)) {
            error = GetLastError();
            return {};
        }
        return reinterpret_cast<const char16_t*>(detail->DevicePath);
    }
    uint32_t DevInst() const { return _device.DevInst; }

    bool made = false;
    DWORD error = 0;

  private:
    HDEVINFO _set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA _device{};
    bool _registered = false;
};

bool SameText(const std::u16string& a, const std::u16string& b) {
    return SameTextIgnoringCase(a.c_str(), b.c_str());
}

std::wstring MultiString(const std::vector<std::wstring>& strings) {
    std::wstring out;
    for (const std::wstring& s : strings) {
        out += s;
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

// Under Wine a device instance handle names a device only while the set it
// came from lives, and interfaces that no driver enabled are not present: so
// the made device is read through its own set, and the present sets are
// checked for the device alone.
TEST(DeviceTreeWin, ReadsTheIdsDescriptionAndInterfacesOfAMadeDevice) {
    DeviceTree_Win tree;
    std::vector<TreeDevice> before;
    ASSERT_TRUE(tree.PresentDevices(UsbDeviceInterfaceGuid, &before));

    MadeDevice device(L"KXTESTAMP",
                      MultiString({L"USB\\VID_3A7C&PID_9646&REV_0100", L"USB\\VID_3A7C&PID_9646"}),
                      L"Test amplifier");
    ASSERT_TRUE(device.made) << device.error;
    const std::u16string usbPath = device.AddInterface(UsbDeviceInterfaceGuid);
    const std::u16string driverPath = device.AddInterface(DeviceInterfaceGuid);
    ASSERT_FALSE(usbPath.empty()) << device.error;
    ASSERT_FALSE(driverPath.empty()) << device.error;

    std::u16string ids;
    ASSERT_TRUE(tree.HardwareIds(device.DevInst(), &ids));
    EXPECT_EQ(ids, std::u16string(u"USB\\VID_3A7C&PID_9646&REV_0100\0USB\\VID_3A7C&PID_9646\0", 53))
        << "the strings with the zeros between them";
    const UsbIds parsed = ParseUsbHardwareId(ids.c_str(), ids.size());
    EXPECT_EQ(parsed.vendorId, 0x3A7C);
    EXPECT_EQ(parsed.productId, 0x9646);
    std::u16string description;
    ASSERT_TRUE(tree.Description(device.DevInst(), &description));
    EXPECT_EQ(description, u"Test amplifier");

    std::u16string first;
    ASSERT_TRUE(tree.FirstInterface(device.DevInst(), DeviceInterfaceGuid, &first));
    EXPECT_TRUE(SameText(first, driverPath));
    ASSERT_TRUE(tree.FirstInterface(device.DevInst(), UsbDeviceInterfaceGuid, &first));
    EXPECT_TRUE(SameText(first, usbPath));
    EXPECT_FALSE(tree.FirstInterface(device.DevInst(), HidInterfaceGuid, &first));

    std::vector<TreeDevice> present;
    ASSERT_TRUE(tree.PresentDevices(UsbDeviceInterfaceGuid, &present));
    EXPECT_EQ(present.size(), before.size() + 1) << "the made device is present";
}

TEST(DeviceTreeWin, ReadsAHardwareIdLongerThanTheFirstBuffer) {
    std::vector<std::wstring> strings{L"USB\\VID_3A7C&PID_A361&REV_0100"};
    for (int i = 0; i < 40; ++i) {
        strings.push_back(L"USB\\VID_3A7C&PID_A361&MI_" + std::to_wstring(100 + i));
    }
    const std::wstring multi = MultiString(strings);
    ASSERT_GT(multi.size() * sizeof(wchar_t), 1024u);
    MadeDevice device(L"KXTESTLONG", multi, nullptr);
    ASSERT_TRUE(device.made) << device.error;
    DeviceTree_Win tree;
    std::u16string ids;
    ASSERT_TRUE(tree.HardwareIds(device.DevInst(), &ids));
    EXPECT_EQ(ids.size(), multi.size() - 1) << "whole, with one terminator";
    EXPECT_EQ(ParseUsbHardwareId(ids.c_str(), ids.size()).productId, 0xA361);
    std::u16string description;
    EXPECT_FALSE(tree.Description(device.DevInst(), &description)) << "none was set";
}

TEST(DeviceTreeWin, AnUnknownInstanceHasNothing) {
    DeviceTree_Win tree;
    std::u16string text;
    uint32_t parent = 0;
    constexpr uint32_t kUnknown = 0x7FFF0000;
    EXPECT_FALSE(tree.HardwareIds(kUnknown, &text));
    EXPECT_FALSE(tree.Description(kUnknown, &text));
    EXPECT_FALSE(tree.FirstInterface(kUnknown, DeviceInterfaceGuid, &text));
    EXPECT_FALSE(tree.Parent(kUnknown, &parent));
}

} // namespace
