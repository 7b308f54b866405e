#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppletFiles.h"
#include "PanelRun.h"
#include "PanelWindow.h"
#include "WindowCapture.h"

namespace {

using Launch = PanelLaunch;
using SentPpq = uint32_t(WINAPI*)(uint32_t*, uint32_t);
using OpenPipes = int(WINAPI*)();

uint32_t Background() {
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

class PanelDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        applet = LoadLibraryW(AppletPath().c_str());
        ASSERT_NE(applet, nullptr);
        launch = reinterpret_cast<Launch>(
            reinterpret_cast<void*>(GetProcAddress(applet, "LaunchDialog")));
        ASSERT_NE(launch, nullptr);
        wchar_t common[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
        folder = std::wstring(common) + L"\\Harrowen\\Conduix";
        installed = folder + L"\\Conduix64.dll";
        DeleteFileW(installed.c_str());
    }
    void TearDown() override {
        if (fake != nullptr) {
            FreeLibrary(fake);
        }
        DeleteFileW(installed.c_str());
        FreeLibrary(applet);
    }
    // Installs the fake library where the panel loads it, and keeps it loaded
    // so that what it was sent outlives the panel.
    void InstallFake() {
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        ASSERT_TRUE(
            CopyFileW((TestFolder() + L"\\fake\\Conduix64.dll").c_str(), installed.c_str(), FALSE));
        fake = LoadLibraryW(installed.c_str());
        ASSERT_NE(fake, nullptr);
    }
    std::vector<uint32_t> Sent() {
        auto sent = reinterpret_cast<SentPpq>(
            reinterpret_cast<void*>(GetProcAddress(fake, "FakeConduixSentPpq")));
        uint32_t values[64];
        const uint32_t n = sent(values, 64);
        return std::vector<uint32_t>(values, values + (n < 64 ? n : 64));
    }
    int32_t RunPanel(const std::function<void(HWND)>& body) {
        return ::RunPanel(launch, body);
    }
    std::wstring Shot(const char* name) {
        std::wstring path = KX_SCREENSHOT_DIR;
        path += L"/";
        for (const char* c = name; *c != 0; ++c) {
            path += static_cast<wchar_t>(*c);
        }
        return path;
    }

    HMODULE applet = nullptr;
    HMODULE fake = nullptr;
    Launch launch = nullptr;
    std::wstring folder;
    std::wstring installed;
};

TEST_F(PanelDisplay, WithoutTheLibraryShowsNoDevices) {
    EXPECT_EQ(RunPanel([&](HWND window) {
                  EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, 1046)));
                  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, 1012)));
                  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, 1002)));
                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 3)));
                  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, 4)));
                  const WindowCapture shot = WindowCapture::Of(window);
                  EXPECT_TRUE(shot.Save(Shot("cpl-panel-no-device.bmp")));
                  RECT r;
                  GetClientRect(GetDlgItem(window, 1046), &r);
                  EXPECT_TRUE(shot.AnyOtherThan(InWindow(window, GetDlgItem(window, 1046), r),
                                                Background()));
                  GetClientRect(GetDlgItem(window, 1002), &r);
                  InflateRect(&r, -4, -4);
                  EXPECT_FALSE(shot.AnyOtherThan(InWindow(window, GetDlgItem(window, 1002), r),
                                                 Background()));

                  // A second panel is refused and brings this one back.
                  ShowWindow(window, SW_MINIMIZE);
                  EXPECT_TRUE(IsIconic(window));
                  EXPECT_EQ(RunSecondInstance(), 0);
                  EXPECT_FALSE(IsIconic(window));
              }),
              0);
    EXPECT_EQ(RunSecondInstance(), 1);
}

TEST_F(PanelDisplay, TrackbarSetsPacketsPerQuantumWhenTheDragEnds) {
    InstallFake();
    EXPECT_EQ(
        RunPanel([&](HWND window) {
            HWND list = GetDlgItem(window, 1012);
            ASSERT_TRUE(IsWindowVisible(list));
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, 1046)));
            ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 1);
            wchar_t text[64] = {};
            SendMessageW(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
            EXPECT_EQ(std::wstring(text), L"TORVIX Fake");
            HWND trackbar = Descendant(window, 1003);
            ASSERT_NE(trackbar, nullptr);
            EXPECT_TRUE(IsWindowEnabled(trackbar));
            EXPECT_EQ(SendMessageW(trackbar, TBM_GETPOS, 0, 0), 2);
            wchar_t group[64] = {};
            GetWindowTextW(Descendant(window, 1040), group, 64);
            EXPECT_EQ(std::wstring(group), L"USB Audio transfer size");

            // The thumb sits at 2 of 1 ... 6 along the channel.
            RECT channel, thumb;
            SendMessageW(trackbar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
            SendMessageW(trackbar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            const int thumbWidth = thumb.right - thumb.left;
            const int expected = channel.left + thumbWidth / 2 +
                                 (channel.right - channel.left - thumbWidth) * (2 - 1) / (6 - 1);
            EXPECT_LE(std::abs((thumb.left + thumb.right) / 2 - expected), thumbWidth / 2 + 1);
            const WindowCapture shot = WindowCapture::Of(window);
            EXPECT_TRUE(shot.Save(Shot("cpl-panel-device.bmp")));
            EXPECT_TRUE(shot.AnyOtherThan(InWindow(window, trackbar, thumb), Background()));

            const TrackbarDrag dragger(trackbar, 2);
            auto drag = [&](int from, std::initializer_list<int> path) {
                dragger.Drag(from, path);
            };
            drag(2, {3, 4});
            EXPECT_EQ(SendMessageW(trackbar, TBM_GETPOS, 0, 0), 4);
            EXPECT_EQ(Sent(), std::vector<uint32_t>{4});
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 3)));

            SendMessageW(window, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, 3)));
            EXPECT_EQ(Sent(), std::vector<uint32_t>{4});
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 3)));

            drag(4, {5});
            EXPECT_EQ(Sent(), (std::vector<uint32_t>{4, 5}));
        }),
        0);
    // Cancel sent the applied value again; every pipe was closed.
    EXPECT_EQ(Sent(), (std::vector<uint32_t>{4, 5, 4}));
    EXPECT_EQ(reinterpret_cast<OpenPipes>(
                  reinterpret_cast<void*>(GetProcAddress(fake, "FakeConduixOpenPipes")))(),
              0);
}

// The platform's Control Panel programs open the panel through CPlApplet.
TEST_F(PanelDisplay, ControlPanelProgramsOpenThePanel) {
    const std::wstring applet = AppletPath();
    const std::wstring commands[] = {
        L"control.exe " + applet,
        L"rundll32.exe shell32.dll,Control_RunDLL " + applet,
        L"rundll32.exe shell32.dll,Control_RunDLL " + applet + L",0,50561",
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
            EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, 1046)));
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        }
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
        if (window == nullptr) {
            TerminateProcess(process.hProcess, 1);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace
