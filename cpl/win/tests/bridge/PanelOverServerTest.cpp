// The panel under Wine on the device-access library's test flavour, against the device
// server's real device driver with two devices of one family plugged: the family listed,
// the buffer-size trackbar and Apply setting packets per quantum in the driver (read back
// from the driver, and after a reload from its stored parameters), Revert and Cancel
// restoring it, the selected device unplugged under the panel, and the platform's Control
// Panel programs opening it.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kx/KxIoctl.h>
#include <kx/KxMessageIds.h>
#include <kx/KxMessages.h>

#include "PanelRun.h"
#include "PanelWindow.h"
#include "ServedLibrary.h"
#include "WindowCapture.h"
#include "kxbridge/BridgeEnvironment.h"

using namespace kxbridge;

namespace {

using Launch = PanelLaunch;

constexpr int kApply = 3;
constexpr int kRevert = 4;
constexpr int kDeviceList = 1012;
constexpr int kTrackbar = 1003;

void Click(HWND window, int id) {
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

class PanelOverServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ConnectFromEnvironment(control)) << "no device server";
        std::string why;
        ASSERT_TRUE(InstallServedLibrary(&why)) << why;
        applet = LoadLibraryW(KX_APPLET_PATH);
        ASSERT_NE(applet, nullptr);
        launch = reinterpret_cast<Launch>(
            reinterpret_cast<void*>(GetProcAddress(applet, "LaunchDialog")));
        ASSERT_NE(launch, nullptr);
    }
    void TearDown() override {
        RemoveServedConfiguration();
        if (applet != nullptr) {
            FreeLibrary(applet);
        }
    }
    std::vector<DeviceEntry> Served() {
        std::vector<DeviceEntry> devices;
        EXPECT_TRUE(control.List(&devices));
        return devices;
    }
    // Packets per quantum as the driver answers it for the device; 0 when it does not.
    uint32_t DriverPpq(const DeviceEntry& device) {
        uint32_t handle = 0;
        if (control.Open(device.functionPath, &handle) != kStatusSuccess) {
            return 0;
        }
        const MessageHeader request{12, IM_AUDIO_GET_PPQ, 0};
        std::vector<uint8_t> bytes(sizeof request);
        std::memcpy(bytes.data(), &request, sizeof request);
        const IoReply reply =
            control.Ioctl(handle, KX_IOCTL_MESSAGE, bytes, sizeof(PacketsPerQuantumReply));
        control.Close(handle);
        PacketsPerQuantumReply answer{};
        if (reply.status != kStatusSuccess || reply.output.size() < sizeof answer) {
            return 0;
        }
        std::memcpy(&answer, reply.output.data(), sizeof answer);
        return answer.packetsPerQuantum;
    }
    std::vector<uint32_t> DriverPpqs() {
        std::vector<uint32_t> values;
        for (const DeviceEntry& d : Served()) {
            values.push_back(DriverPpq(d));
        }
        return values;
    }
    std::string Command(const std::string& line) {
        std::string text;
        EXPECT_EQ(control.Control(line, &text), kStatusSuccess) << line << ": " << text;
        return text;
    }
    int32_t RunPanel(const std::function<void(HWND)>& body) {
        return ::RunPanel(launch, body);
    }
    BridgeClient control; // this test's own process at the server
    HMODULE applet = nullptr;
    Launch launch = nullptr;
};

TEST_F(PanelOverServer, TrackbarApplyRevertAndCancelSetTheDriversPacketsPerQuantum) {
    const std::vector<DeviceEntry> family = Served();
    ASSERT_EQ(family.size(), 2u);
    // One device of the family: the driver's devices share one stored setting, which
    // every close of a device overwrites with that device's own (see the skipped test).
    Command("unplug " + std::to_string(family[1].number));
    const std::vector<DeviceEntry> served = Served();
    ASSERT_EQ(served.size(), 1u);
    const std::vector<uint32_t> initial = DriverPpqs();
    ASSERT_EQ(initial.size(), 1u);
    const int start = static_cast<int>(initial[0]);
    ASSERT_GE(start, 1);
    ASSERT_LE(start, 6);
    // Two other positions: the applied one and a later one.
    const int applied = start >= 4 ? 2 : 4;
    const int later = applied + 1;
    EXPECT_EQ(RunPanel([&](HWND window) {
                  HWND list = GetDlgItem(window, kDeviceList);
                  ASSERT_TRUE(IsWindowVisible(list));
                  EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 1);
                  HWND trackbar = Descendant(window, kTrackbar);
                  ASSERT_NE(trackbar, nullptr);
                  ASSERT_TRUE(IsWindowEnabled(trackbar));
                  EXPECT_EQ(SendMessageW(trackbar, TBM_GETPOS, 0, 0), start);
                  const WindowCapture shot = WindowCapture::Of(window);
                  EXPECT_TRUE(shot.Save(KX_SCREENSHOT_DIR L"/cpl-panel-served-device.bmp"));
                  const TrackbarDrag drag(trackbar, start);
                  auto driverHas = [&](int value) {
                      return DriverPpq(served[0]) == static_cast<uint32_t>(value);
                  };

                  // The drag's end sets the selected device.
                  drag.Drag(start, {applied});
                  EXPECT_EQ(SendMessageW(trackbar, TBM_GETPOS, 0, 0), applied);
                  EXPECT_TRUE(driverHas(applied));
                  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, kApply)));

                  // Revert restores the value the panel found.
                  Click(window, kRevert);
                  EXPECT_EQ(SendMessageW(trackbar, TBM_GETPOS, 0, 0), start);
                  EXPECT_TRUE(driverHas(start));

                  // Applied, it stays; a later drag is undone by Cancel.
                  drag.Drag(start, {applied});
                  Click(window, kApply);
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kApply)));
                  EXPECT_TRUE(driverHas(applied));
                  drag.Drag(applied, {later});
                  EXPECT_TRUE(driverHas(later));
              }),
              0);
    // Cancel gave back the applied value.
    EXPECT_EQ(DriverPpq(served[0]), static_cast<uint32_t>(applied));

    // Gone and plugged again, the device starts from the driver's stored parameters.
    Command("unplug " + std::to_string(served[0].number));
    ASSERT_TRUE(Served().empty());
    for (const DeviceEntry& device : served) {
        char plug[32];
        std::snprintf(plug, sizeof plug, "plug %04X", device.productId);
        Command(plug);
        const std::vector<DeviceEntry> now = Served();
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(now.back().productId, device.productId);
        EXPECT_GT(now.back().number, family.back().number);
        EXPECT_EQ(DriverPpq(now.back()), static_cast<uint32_t>(applied));
    }

    // And the panel shows it.
    EXPECT_EQ(RunPanel([&](HWND window) {
                  HWND trackbar = Descendant(window, kTrackbar);
                  ASSERT_NE(trackbar, nullptr);
                  const LRESULT shown = SendMessageW(trackbar, TBM_GETPOS, 0, 0);
                  EXPECT_EQ(shown, applied);
              }),
              0);
    char plug[32];
    std::snprintf(plug, sizeof plug, "plug %04X", family[1].productId);
    Command(plug);
    EXPECT_EQ(Served().size(), 2u);
}

// With two devices of the family, the value applied to the selected one outlives the
// panel: the driver's devices share their stored settings, and the other device's close
// must not put back the value it had loaded.
TEST_F(PanelOverServer, WithTwoDevicesTheAppliedValueOutlivesThePanel) {
    const std::vector<DeviceEntry> served = Served();
    ASSERT_EQ(served.size(), 2u);
    const int applied = DriverPpq(served[0]) == 4 ? 3 : 4;
    EXPECT_EQ(RunPanel([&](HWND window) {
                  EXPECT_EQ(SendMessageW(GetDlgItem(window, kDeviceList), CB_GETCOUNT, 0, 0), 2);
                  HWND trackbar = Descendant(window, kTrackbar);
                  ASSERT_NE(trackbar, nullptr);
                  const int from = static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
                  const TrackbarDrag drag(trackbar, from);
                  drag.Drag(from, {applied});
                  Click(window, kApply);
              }),
              0);
    EXPECT_EQ(DriverPpq(served[0]), static_cast<uint32_t>(applied));
}

// The platform's Control Panel programs open the panel in a process of their own, which
// reaches the server through the library too: both devices are listed there.
TEST_F(PanelOverServer, ControlPanelProgramsOpenThePanelWithTheFamily) {
    const std::wstring path = KX_APPLET_PATH;
    const std::wstring commands[] = {
        L"control.exe " + path,
        L"rundll32.exe shell32.dll,Control_RunDLL " + path,
    };
    for (const std::wstring& command : commands) {
        std::wstring line = command;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        HWND window = WaitForPanel();
        EXPECT_NE(window, nullptr)
            << "no panel from: " << std::string(command.begin(), command.end());
        if (window != nullptr) {
            HWND list = GetDlgItem(window, kDeviceList);
            EXPECT_TRUE(IsWindowVisible(list));
            EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 2);
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        }
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
        if (window == nullptr) {
            TerminateProcess(process.hProcess, 1);
        }
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// The selected device unplugged at the server under the open panel: the next change is
// refused by the gone device, the panel stays and closes normally, the other device is
// untouched.
TEST_F(PanelOverServer, TheSelectedDeviceUnpluggedIsHandled) {
    ASSERT_EQ(Served().size(), 2u);
    EXPECT_EQ(RunPanel([&](HWND window) {
                  HWND trackbar = Descendant(window, kTrackbar);
                  ASSERT_NE(trackbar, nullptr);
                  const int from = static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
                  const int to = from == 6 ? 5 : from + 1;
                  const TrackbarDrag drag(trackbar, from);
                  drag.Drag(from, {to});
                  EXPECT_EQ(DriverPpqs(), std::vector<uint32_t>(2, static_cast<uint32_t>(to)));
                  // The panel selects the first device the library lists: the server's first.
                  const std::vector<DeviceEntry> served = Served();
                  const DeviceEntry gone = served[0];
                  const DeviceEntry other = served[1];
                  Command("surprise " + std::to_string(gone.number));
                  drag.Drag(to, {from});
                  Click(window, kApply);
                  Click(window, kRevert);
                  EXPECT_TRUE(IsWindow(window));
                  DWORD_PTR answer = 0;
                  EXPECT_NE(
                      SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer),
                      0);
                  EXPECT_EQ(Served().size(), 1u);
                  // The change went to the gone device only: the stored value is unchanged.
                  EXPECT_EQ(DriverPpq(other), static_cast<uint32_t>(to));
              }),
              0);
}

} // namespace
