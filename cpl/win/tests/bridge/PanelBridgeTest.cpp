// The applet's panel under Wine on the device server's driver, through the test flavours
// of the device-access library and the backend: it lists the served device, and the
// buffer-size trackbar sets packets per quantum in the driver.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kx/KxConduixRecords.h>
#include <kx/KxIoctl.h>
#include <kx/KxMessages.h>

#include "BridgeSession.h"
#include "kxbridge/BridgeEnvironment.h"

using namespace kxbridge;

namespace {

using Launch = int32_t(WINAPI*)(HWND, uint32_t, int32_t);

const wchar_t kCaption[] = L"TORVIX Control Panel - 2.00.0.0";

std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// The panel's window once shown, looked for during at most 15 s.
HWND WaitForPanel() {
    for (int i = 0; i < 1500; ++i) {
        HWND window = FindWindowW(nullptr, kCaption);
        if (window != nullptr && IsWindowVisible(window))
            return window;
        Sleep(10);
    }
    return nullptr;
}

HWND Descendant(HWND top, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        top,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) != s->id)
                return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class PanelBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ConnectFromEnvironment(control)) << "no device server";
        std::string why;
        ASSERT_TRUE(InstallBridgeBackend(&why)) << why;
        // Where the panel loads the library from; once a process, since the flavour stays
        // loaded (it pins itself), and the panel tests of the prefix put their own there.
        static bool copied = false;
        const std::wstring installed = BridgeConfigFolder() + L"Conduix64.dll";
        copied = copied || CopyFileW((BridgeProgramFolder() + L"Conduix64.dll").c_str(),
                                     installed.c_str(), FALSE);
        ASSERT_TRUE(copied) << GetLastError();
        applet = LoadLibraryW((L"Z:" + Wide(KX_CPL_APPLET)).c_str());
        ASSERT_NE(applet, nullptr);
        launch = reinterpret_cast<Launch>(reinterpret_cast<void*>(GetProcAddress(applet, "LaunchDialog")));
        ASSERT_NE(launch, nullptr);
        std::vector<DeviceEntry> devices;
        ASSERT_TRUE(control.List(&devices));
        ASSERT_EQ(devices.size(), 1u);
        served = devices[0];
    }
    void TearDown() override {
        if (applet)
            FreeLibrary(applet);
        RemoveBridgeConfiguration();
    }
    // Packets per quantum as the driver answers this process.
    uint32_t DriverPpq() {
        uint32_t handle = 0;
        EXPECT_EQ(control.Open(served.functionPath, &handle), kStatusSuccess);
        const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
        std::vector<uint8_t> bytes(sizeof request);
        std::memcpy(bytes.data(), &request, sizeof request);
        const IoReply reply = control.Ioctl(handle, KX_IOCTL_MESSAGE, bytes, 16);
        control.Close(handle);
        PacketsPerQuantumReply ppq{};
        if (reply.status == kStatusSuccess && reply.output.size() == sizeof ppq)
            std::memcpy(&ppq, reply.output.data(), sizeof ppq);
        return ppq.packetsPerQuantum;
    }

    BridgeClient control;
    DeviceEntry served;
    HMODULE applet = nullptr;
    Launch launch = nullptr;
};

TEST_F(PanelBridge, TheTrackbarSetsPacketsPerQuantumInTheServedDriver) {
    const uint32_t before = DriverPpq();
    ASSERT_GE(before, 1u);
    const int wanted = before == 4 ? 5 : 4;
    uint32_t applied = 0;
    std::thread watcher([&] {
        HWND window = WaitForPanel();
        ASSERT_NE(window, nullptr);
        HWND list = GetDlgItem(window, 1012);
        EXPECT_TRUE(IsWindowVisible(list));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, 1046)));
        EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 1);
        HWND trackbar = Descendant(window, 1003);
        ASSERT_NE(trackbar, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(SendMessageW(trackbar, TBM_GETPOS, 0, 0)), before);
        std::map<int, int> x;
        RECT thumb;
        for (int v = 1; v <= 6; ++v) {
            SendMessageW(trackbar, TBM_SETPOS, TRUE, v);
            SendMessageW(trackbar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            x[v] = (thumb.left + thumb.right) / 2;
        }
        SendMessageW(trackbar, TBM_SETPOS, TRUE, static_cast<LPARAM>(before));
        const int y = (thumb.top + thumb.bottom) / 2;
        SendMessageW(trackbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x[static_cast<int>(before)], y));
        SendMessageW(trackbar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x[wanted], y));
        SendMessageW(trackbar, WM_LBUTTONUP, 0, MAKELPARAM(x[wanted], y));
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, 3)));
        applied = DriverPpq();
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    launch(nullptr, 0, 0);
    watcher.join();
    EXPECT_EQ(applied, static_cast<uint32_t>(wanted)) << "read back from the driver";
    EXPECT_EQ(DriverPpq(), static_cast<uint32_t>(wanted)) << "Cancel keeps what was applied";
}

// Connect messages the library announces, in this process.
struct ConnectSink {
    static void KX_CONDUIX_CALL Receive(void* context, const void* message) {
        auto* self = static_cast<ConnectSink*>(context);
        ConnectMessage m;
        std::memcpy(&m, message, sizeof m);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(m.event);
        self->changed.notify_all();
    }
    bool WaitForRemoval() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (uint32_t e : events)
                if (e == static_cast<uint32_t>(ConnectEvent::Removed))
                    return true;
            return false;
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> events;
};

TEST_F(PanelBridge, UnpluggingTheSelectedDeviceIsHandled) {
    bool removed = false, responsive = false;
    std::thread watcher([&] {
        HWND window = WaitForPanel();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(SendMessageW(GetDlgItem(window, 1012), CB_GETCOUNT, 0, 0), 1);
        // The panel's own library: its announcement tells that the removal was handled.
        ConduixApi api{};
        std::string why;
        const std::wstring panelLibrary = BridgeConfigFolder() + L"Conduix64.dll";
        ASSERT_NE(GetModuleHandleW(panelLibrary.c_str()), nullptr) << "the panel's library";
        ASSERT_TRUE(LoadBridgeLibrary(&api, &why, panelLibrary)) << why;
        ASSERT_GE(api.Init(), 0);
        ConnectSink sink;
        int notAPipe = 0;
        ASSERT_EQ(api.RegisterCallback(&notAPipe, &ConnectSink::Receive, &sink,
                                       IM_CALLBACK_CONNECT_RECONNECT, 7),
                  0);
        std::string text;
        EXPECT_EQ(control.Control("unplug " + std::to_string(served.number), &text), kStatusSuccess)
            << text;
        removed = sink.WaitForRemoval();
        api.RegisterCallback(&notAPipe, nullptr, nullptr, IM_CALLBACK_CONNECT_RECONNECT, 7);
        api.Cleanup();
        DWORD_PTR result = 0;
        responsive = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &result) != 0;
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    launch(nullptr, 0, 0);
    watcher.join();
    EXPECT_TRUE(removed);
    EXPECT_TRUE(responsive);
    // The next test finds a device again.
    char pid[8];
    std::snprintf(pid, sizeof pid, "%04X", served.productId);
    std::string text;
    EXPECT_EQ(control.Control(std::string("plug ") + pid, &text), kStatusSuccess) << text;
}

} // namespace
