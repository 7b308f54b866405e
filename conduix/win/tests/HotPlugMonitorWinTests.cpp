// The hot-plug monitor's thread and window under Wine: start and stop leave
// no class or window behind, and WM_DEVICECHANGE broadcasts reach the
// manager only when well formed.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceNotifications.h"
#include "HotPlugMonitor_Win.h"
#include "OwnMessageWindow.h"
#include "conduix/DeviceTree.h"

namespace {

GUID ToGuid(const KxGuid& guid) {
    GUID out;
    std::memcpy(&out, &guid, sizeof out);
    return out;
}

struct Report {
    char kind; // 'A' arrival, 'R' removal, 'F' driver interface arrival
    std::u16string path;
};

class RecordingEvents : public IDeviceEvents {
  public:
    ConduixStatus DeviceArrived(const char16_t* path) override { return Add('A', path); }
    ConduixStatus DeviceRemoved(const char16_t* path) override { return Add('R', path); }
    ConduixStatus FunctionInterfaceArrived(const char16_t* path) override {
        return Add('F', path);
    }
    std::vector<Report> reports; // written on the monitor's thread, read after a SendMessage

  private:
    ConduixStatus Add(char kind, const char16_t* path) {
        reports.push_back({kind, path});
        return 0;
    }
};

// Registers with the system and records what it was asked, checking that
// every registration goes while its window still exists.
class RecordingNotifications : public IDeviceNotifications {
  public:
    void* Register(HWND window, const GUID& interfaceClass, DWORD* error) override {
        registered.push_back(interfaceClass);
        if (failAt == static_cast<int>(registered.size())) {
            *error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        _window = window;
        void* registration = system.Register(window, interfaceClass, error);
        if (registration) {
            ++live;
        }
        return registration;
    }
    void Unregister(void* registration) override {
        windowAliveAtEveryUnregister = windowAliveAtEveryUnregister && IsWindow(_window);
        system.Unregister(registration);
        --live;
    }
    IDeviceNotifications& system = GetDeviceNotifications();
    std::vector<GUID> registered;
    int live = 0;
    int failAt = 0; // the n-th registration fails (1: the first)
    bool windowAliveAtEveryUnregister = true;

  private:
    HWND _window = nullptr;
};

HINSTANCE ThisModule() {
    return GetModuleHandleW(nullptr); // the monitor is linked into this program
}

bool ClassRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(ThisModule(), kMonitorClassName, &info) != 0;
}

HWND FindMonitorWindow() {
    return OwnMessageWindow(kMonitorClassName);
}

TEST(HotPlugMonitorWin, StartsAndStopsAHundredTimesLeavingNoClassOrWindow) {
    RecordingNotifications notifications;
    HotPlugMonitor_Win monitor(notifications);
    RecordingEvents events;
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(monitor.Start(events)) << round;
        const HWND window = monitor.Window();
        ASSERT_NE(window, nullptr) << "the system registration failed in round " << round;
        EXPECT_EQ(FindMonitorWindow(), window) << "a message-only window";
        EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE, 0);
        EXPECT_TRUE(ClassRegistered());
        EXPECT_EQ(notifications.live, 2) << "the USB and the driver's interface classes";
        monitor.Stop();
        EXPECT_FALSE(IsWindow(window)) << round;
        EXPECT_EQ(FindMonitorWindow(), nullptr) << round;
        EXPECT_FALSE(ClassRegistered()) << round;
        EXPECT_EQ(notifications.live, 0) << round;
        EXPECT_EQ(monitor.Window(), nullptr);
    }
    EXPECT_TRUE(notifications.windowAliveAtEveryUnregister)
        << "registrations are released before their window is destroyed";
    ASSERT_EQ(notifications.registered.size(), 200u);
    EXPECT_TRUE(IsEqualGUID(notifications.registered[0], ToGuid(UsbDeviceInterfaceGuid)));
    EXPECT_TRUE(IsEqualGUID(notifications.registered[1], ToGuid(DeviceInterfaceGuid)));
    EXPECT_TRUE(events.reports.empty());
}

TEST(HotPlugMonitorWin, AFailedRegistrationLeavesNoWindowAndStillStarts) {
    for (int failAt : {1, 2}) {
        RecordingNotifications notifications;
        notifications.failAt = failAt;
        HotPlugMonitor_Win monitor(notifications);
        RecordingEvents events;
        ASSERT_TRUE(monitor.Start(events)) << "the library then serves the devices it has";
        EXPECT_EQ(monitor.Window(), nullptr);
        monitor.Stop();
        EXPECT_EQ(FindMonitorWindow(), nullptr);
        EXPECT_FALSE(ClassRegistered());
        EXPECT_EQ(notifications.live, 0) << failAt;
    }
}

// A broadcast record of the given size holding name (which may lack its
// terminator), laid out as the system sends it.
std::vector<uint8_t> Broadcast(const GUID& interfaceClass, const std::u16string& name,
                               bool terminated = true, DWORD type = DBT_DEVTYP_DEVICEINTERFACE) {
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    const size_t chars = name.size() + (terminated ? 1 : 0);
    std::vector<uint8_t> bytes(nameOffset + chars * sizeof(wchar_t) + 64, 0xEE);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    record->dbcc_size = static_cast<DWORD>(nameOffset + chars * sizeof(wchar_t));
    record->dbcc_devicetype = type;
    record->dbcc_reserved = 0;
    record->dbcc_classguid = interfaceClass;
    std::memcpy(bytes.data() + nameOffset, name.data(), name.size() * sizeof(char16_t));
    if (terminated) {
        std::memset(bytes.data() + nameOffset + name.size() * sizeof(char16_t), 0, 2);
    }
    return bytes;
}

TEST(HotPlugMonitorWin, ReportsWellFormedInterfaceBroadcastsOnly) {
    RecordingNotifications notifications;
    HotPlugMonitor_Win monitor(notifications);
    RecordingEvents events;
    ASSERT_TRUE(monitor.Start(events));
    ASSERT_NE(monitor.Window(), nullptr);
    const GUID usb = ToGuid(UsbDeviceInterfaceGuid);
    const GUID function = ToGuid(DeviceInterfaceGuid);
    const GUID hid = ToGuid(HidInterfaceGuid);
    const std::u16string path = u"\\\\?\\usb#vid_3a7c&pid_9646#1#{a5dcbf10}";
    const std::u16string longest(kMonitorMaxPathChars, u'p');
    std::vector<uint8_t> shortHeader = Broadcast(usb, path);
    reinterpret_cast<DEV_BROADCAST_HDR*>(shortHeader.data())->dbch_size = 8;
    std::vector<uint8_t> noName = Broadcast(usb, path);
    reinterpret_cast<DEV_BROADCAST_HDR*>(noName.data())->dbch_size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    struct Case {
        const char* what;
        WPARAM event;
        std::vector<uint8_t> record;
        const char* expected; // kind, or null for no report
        std::u16string reported;
    } cases[] = {
        {"USB arrival", DBT_DEVICEARRIVAL, Broadcast(usb, path), "A", path},
        {"USB removal", DBT_DEVICEREMOVECOMPLETE, Broadcast(usb, path), "R", path},
        {"driver interface arrival", DBT_DEVICEARRIVAL, Broadcast(function, path), "F", path},
        {"driver interface removal", DBT_DEVICEREMOVECOMPLETE, Broadcast(function, path), nullptr,
         u""},
        {"another class", DBT_DEVICEARRIVAL, Broadcast(hid, path), nullptr, u""},
        {"another event", DBT_DEVICEQUERYREMOVE, Broadcast(usb, path), nullptr, u""},
        {"another record type", DBT_DEVICEARRIVAL, Broadcast(usb, path, true, DBT_DEVTYP_HANDLE),
         nullptr, u""},
        {"a size shorter than the header", DBT_DEVICEARRIVAL, shortHeader, nullptr, u""},
        {"a size that ends before the name", DBT_DEVICEARRIVAL, noName, nullptr, u""},
        {"a name without its terminator", DBT_DEVICEARRIVAL, Broadcast(usb, path, false), nullptr,
         u""},
        {"an empty name", DBT_DEVICEARRIVAL, Broadcast(usb, u""), nullptr, u""},
        {"the longest name", DBT_DEVICEARRIVAL, Broadcast(usb, longest), "A", longest},
        {"a name one longer", DBT_DEVICEARRIVAL, Broadcast(usb, longest + u"p"), nullptr, u""},
    };
    for (const Case& c : cases) {
        events.reports.clear();
        SendMessageW(monitor.Window(), WM_DEVICECHANGE, c.event,
                     reinterpret_cast<LPARAM>(c.record.data()));
        if (c.expected) {
            ASSERT_EQ(events.reports.size(), 1u) << c.what;
            EXPECT_EQ(events.reports[0].kind, c.expected[0]) << c.what;
            EXPECT_EQ(events.reports[0].path, c.reported) << c.what;
        } else {
            EXPECT_TRUE(events.reports.empty()) << c.what;
        }
    }
    events.reports.clear();
    SendMessageW(monitor.Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_TRUE(events.reports.empty()) << "no record";
    monitor.Stop();
}

} // namespace
