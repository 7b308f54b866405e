// The production Conduix64.dll under Wine, bound by name: its refusals, its
// configuration file in the prefix's configuration folder, its version and
// its hot-plug monitor.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kx/KxConduixApi.h>

#include "ConfigDirectory.h"
#include "OwnMessageWindow.h"
#include "PrefixFolders.h"

namespace {

class ConduixDllTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configFile = ConfigFolder() + L"KxConfigConduix2_5.json";
        module = LoadLibraryW((OwnFolder() + L"Conduix64.dll").c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        auto** slots = reinterpret_cast<FARPROC*>(&api);
        for (size_t i = 0; i < sizeof(kConduixApiNames) / sizeof(kConduixApiNames[0]); ++i) {
            slots[i] = GetProcAddress(module, kConduixApiNames[i]);
            ASSERT_NE(slots[i], nullptr) << kConduixApiNames[i];
        }
    }
    void TearDown() override {
        DeleteFileW(configFile.c_str());
        if (module) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }
    void WriteConfig(const std::string& text) {
        HANDLE file = CreateFileW(configFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }

    std::wstring configFile;
    HMODULE module = nullptr;
    ConduixApi api{};
};

TEST_F(ConduixDllTest, RefusesBeforeInit) {
    uint32_t version = 9, count = 9, size = 9;
    EXPECT_EQ(api.Cleanup(), -1);
    EXPECT_EQ(api.GetVersion(&version), 0);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), -1);
    EXPECT_EQ(count, 0u);
    void* pipe = reinterpret_cast<void*>(1);
    EXPECT_EQ(api.OpenPipe(0, &pipe), -1);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(api.RegisterCallback(pipe, nullptr, nullptr, 512, 0), -4);
    EXPECT_EQ(api.GetDevCaps(reinterpret_cast<void*>(1), &version, 155), -4);
}

TEST_F(ConduixDllTest, ReadsTheConfigurationAndPacksItsVersion) {
    WriteConfig("{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"ConduixBackend\"}]}");
    ASSERT_EQ(api.Init(), 0);
    uint32_t version = 0;
    EXPECT_EQ(api.GetVersion(&version), 0);
    EXPECT_EQ(version, 0x02000063u) << "product version 2.0.0.3";
    uint32_t count = 9, size = 0;
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 0u) << "the prefix has no device";
    EXPECT_EQ(size, 1044u);
    uint8_t buffer[1044];
    EXPECT_EQ(api.GetDescriptors(buffer, sizeof buffer), 2);
    void* pipe = nullptr;
    EXPECT_EQ(api.OpenPipe(0, &pipe), -103);
    EXPECT_EQ(api.Init(), 3);
    EXPECT_EQ(api.Cleanup(), 0);
    EXPECT_EQ(api.Cleanup(), 0);
    EXPECT_EQ(api.Cleanup(), -1);
}

TEST_F(ConduixDllTest, AMissingOrMalformedConfigurationFailsInit) {
    DeleteFileW(configFile.c_str());
    EXPECT_EQ(api.Init(), -400);
    EXPECT_EQ(api.Cleanup(), 0) << "the failed Init counted its user";
    WriteConfig("{\"Devices\":[");
    EXPECT_EQ(api.Init(), -1);
    EXPECT_EQ(api.Cleanup(), 0);
}

HWND MonitorWindow() {
    return OwnMessageWindow(L"Conduix2_5_HW_MONITOR");
}

bool MonitorClassOf(HMODULE owner) {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(owner, L"Conduix2_5_HW_MONITOR", &info) != 0;
}

TEST_F(ConduixDllTest, TheMonitorWindowLivesFromInitToTheLastCleanupAHundredTimes) {
    WriteConfig("{\"Devices\":[{\"ProductId\":41825,\"Backend\":\"ConduixBackend\"}]}");
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(api.Init(), 0) << round;
        const HWND window = MonitorWindow();
        ASSERT_NE(window, nullptr) << round;
        EXPECT_TRUE(MonitorClassOf(module)) << "the class belongs to the library's own instance";
        EXPECT_FALSE(MonitorClassOf(GetModuleHandleW(nullptr)));
        ASSERT_EQ(api.Init(), 3);
        EXPECT_EQ(api.Cleanup(), 0);
        EXPECT_EQ(MonitorWindow(), window) << "a later Init only counted a user";
        EXPECT_EQ(api.Cleanup(), 0);
        EXPECT_FALSE(IsWindow(window)) << round;
        EXPECT_EQ(MonitorWindow(), nullptr) << round;
        EXPECT_FALSE(MonitorClassOf(module)) << round;
    }
}

// An arrival the system's device tree does not show lists and announces
// nothing, through the monitor's window and the manager.
TEST_F(ConduixDllTest, AnArrivalOfADeviceNotPresentListsNothing) {
    WriteConfig("{\"Devices\":[{\"ProductId\":38470,\"Backend\":\"ConduixBackend\"}]}");
    ASSERT_EQ(api.Init(), 0);
    static int announced = 0;
    announced = 0;
    int notAPipe = 0;
    ASSERT_EQ(api.RegisterCallback(&notAPipe, [](void*, const void*) { ++announced; }, nullptr, 6, 1),
              0);
    const wchar_t name[] = L"\\\\?\\USB#VID_3A7C&PID_9646#0#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    std::vector<uint8_t> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + sizeof name);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    broadcast->dbcc_size = static_cast<DWORD>(record.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
    std::memcpy(broadcast->dbcc_name, name, sizeof name);
    const HWND window = MonitorWindow();
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record.data()));
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                 reinterpret_cast<LPARAM>(record.data()));
    uint32_t count = 9, size = 0;
    EXPECT_EQ(api.GetDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(api.Cleanup(), 0);
}

} // namespace

namespace {

TEST(ConduixProcessExitTest, AProgramExitingWithTheLibrariesInUseExits) {
    // Configured, so that the monitor runs when the program exits.
    const std::wstring configFile = ConfigFolder() + L"KxConfigConduix2_5.json";
    const std::string config = "{\"Devices\":[]}";
    HANDLE file = CreateFileW(configFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, config.data(), static_cast<DWORD>(config.size()), &written, nullptr);
    CloseHandle(file);
    const std::wstring folder = OwnFolder();
    std::wstring command = L"\"" + folder + L"conduix_exit_probe.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder.c_str(), &startup, &process))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "the program hangs";
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DeleteFileW(configFile.c_str());
}

} // namespace
