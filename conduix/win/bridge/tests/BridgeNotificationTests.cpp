// The test flavour's device notifications: the device server's removals and arrivals
// reach a registered window as the system sends them, for the classes it registered.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <kx/KxDeviceInterface.h>

#include "DeviceNotifications.h"
#include "conduix/DeviceTree.h"
#include "kxbridge/BridgeEnvironment.h"

using namespace kxbridge;

namespace {

struct Received {
    WPARAM event;
    GUID interfaceClass;
    std::u16string path;
    bool sizeMatches;
};

std::vector<Received> g_received;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && lParam != 0) {
        const auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        if (b->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            std::u16string path(reinterpret_cast<const char16_t*>(b->dbcc_name));
            const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                (path.size() + 1) * sizeof(WCHAR);
            g_received.push_back({wParam, b->dbcc_classguid, path, b->dbcc_size == size});
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Same(const GUID& a, const KxGuid& b) {
    const GUID g = KxGuidAs<GUID>(b);
    return std::memcmp(&a, &g, sizeof g) == 0;
}

class BridgeNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ConnectFromEnvironment(control));
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = &RecordingProc;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"KxBridgeNotificationTest";
        ASSERT_NE(RegisterClassExW(&c), 0);
        window = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 c.hInstance, nullptr);
        ASSERT_NE(window, nullptr) << GetLastError();
        ASSERT_TRUE(control.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
    }
    void TearDown() override {
        if (window)
            DestroyWindow(window);
        UnregisterClassW(L"KxBridgeNotificationTest", GetModuleHandleW(nullptr));
    }
    // Handles the messages sent to this thread until count have been recorded, within a
    // bound.
    void WaitForMessages(size_t count) {
        const DWORD deadline = GetTickCount() + 30000;
        while (g_received.size() < count && static_cast<LONG>(deadline - GetTickCount()) > 0) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
        }
    }
    void Expect(size_t at, WPARAM event, const KxGuid& interfaceClass, const std::u16string& path) {
        ASSERT_LT(at, g_received.size());
        const Received& r = g_received[at];
        EXPECT_EQ(r.event, event) << at;
        EXPECT_TRUE(Same(r.interfaceClass, interfaceClass)) << at;
        EXPECT_EQ(r.path, path) << at;
        EXPECT_TRUE(r.sizeMatches) << at;
    }

    BridgeClient control;
    HWND window = nullptr;
    std::vector<DeviceEntry> devices;
};

TEST_F(BridgeNotificationTest, RemovalsAndArrivalsReachTheWindowForEachClass) {
    IDeviceNotifications& notifications = GetDeviceNotifications();
    DWORD error = 99;
    void* usb = notifications.Register(window, KxGuidAs<GUID>(UsbDeviceInterfaceGuid), &error);
    ASSERT_NE(usb, nullptr) << error;
    EXPECT_EQ(error, 0u);
    void* driver = notifications.Register(window, KxGuidAs<GUID>(DeviceInterfaceGuid), &error);
    ASSERT_NE(driver, nullptr) << error;
    std::string text;
    ASSERT_EQ(control.Control("unplug 1", &text), kStatusSuccess) << text;
    WaitForMessages(2);
    ASSERT_EQ(g_received.size(), 2u);
    Expect(0, DBT_DEVICEREMOVECOMPLETE, UsbDeviceInterfaceGuid, devices[0].usbPath);
    Expect(1, DBT_DEVICEREMOVECOMPLETE, DeviceInterfaceGuid, devices[0].functionPath);

    ASSERT_EQ(control.Control("plug A361", &text), kStatusSuccess) << text;
    WaitForMessages(4);
    std::vector<DeviceEntry> now;
    ASSERT_TRUE(control.List(&now));
    ASSERT_EQ(now.size(), 1u);
    ASSERT_EQ(g_received.size(), 4u);
    Expect(2, DBT_DEVICEARRIVAL, UsbDeviceInterfaceGuid, now[0].usbPath);
    Expect(3, DBT_DEVICEARRIVAL, DeviceInterfaceGuid, now[0].functionPath);

    // Unregistered: the class it named gets nothing more. The window's registrations are
    // served in order, so the driver class's message comes after any of the other.
    notifications.Unregister(usb);
    ASSERT_EQ(control.Control("unplug 2", &text), kStatusSuccess) << text;
    WaitForMessages(5);
    ASSERT_EQ(g_received.size(), 5u);
    Expect(4, DBT_DEVICEREMOVECOMPLETE, DeviceInterfaceGuid, now[0].functionPath);
    notifications.Unregister(driver);
}

} // namespace
