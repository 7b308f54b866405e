// The backend proxy with the Win32 loader under Wine: which folder wins, a
// library lacking an export, the production backend bound by name, and a
// configuration folder outside ASCII.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConduixDeviceProxy.h"
#include "ModuleLoader_Win.h"
#include "PrefixFolders.h"

namespace {

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
    return std::wstring(path, n);
}

KxString Utf8(const std::wstring& wide) {
    return KxString(wide.c_str());
}

class ProxyWinTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const std::wstring& file : placed) {
            DeleteFileW(file.c_str());
        }
    }
    // Copies a DLL of the test's folder (or the backend's) to folder + name.
    void Place(const std::wstring& source, const std::wstring& folder, const std::wstring& name) {
        const std::wstring target = folder + name;
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << GetLastError();
        placed.push_back(target);
    }
    ConduixDeviceDescriptor descriptor{};
    std::vector<std::wstring> placed;
};

TEST_F(ProxyWinTest, TheSystemFolderWinsOverTheConfigurationFolder) {
    const std::wstring probe = OwnFolder() + L"Probe64.dll";
    Place(probe, SystemFolder(), L"KxWinner64.dll");
    Place(probe, ConfigFolder(), L"KxWinner64.dll");
    ModuleLoader_Win loader(Utf8(ConfigFolder()));
    const KxString name = KxString::FromUtf8("KxWinner");
    {
        ConduixDeviceProxy_Win proxy(loader, &descriptor, &name);
        ASSERT_EQ(proxy.Open(), 0);
        HMODULE loaded = GetModuleHandleW(L"KxWinner64.dll");
        ASSERT_NE(loaded, nullptr);
        const std::wstring path = ModulePath(loaded);
        EXPECT_EQ(CompareStringOrdinal(path.c_str(), -1, (SystemFolder() + L"KxWinner64.dll").c_str(),
                                       -1, TRUE),
                  CSTR_EQUAL);
    }
    EXPECT_EQ(GetModuleHandleW(L"KxWinner64.dll"), nullptr) << "released with the proxy";
}

TEST_F(ProxyWinTest, ALibraryLackingSurpriseRemovalFailsAndIsReleased) {
    Place(OwnFolder() + L"Lacking64.dll", ConfigFolder(), L"KxLacking64.dll");
    ModuleLoader_Win loader(Utf8(ConfigFolder()));
    const KxString name = KxString::FromUtf8("KxLacking");
    {
        ConduixDeviceProxy_Win proxy(loader, &descriptor, &name);
        EXPECT_EQ(proxy.Open(), -2);
        EXPECT_EQ(proxy.Message(&descriptor, nullptr, 0, nullptr), -1) << "unbound";
    }
    EXPECT_EQ(GetModuleHandleW(L"KxLacking64.dll"), nullptr);
}

TEST_F(ProxyWinTest, NoLibraryAnywhereIsMinus103) {
    ModuleLoader_Win loader(Utf8(ConfigFolder()));
    const KxString name = KxString::FromUtf8("KxNowhere");
    ConduixDeviceProxy_Win proxy(loader, &descriptor, &name);
    EXPECT_EQ(proxy.Open(), -103);
}

TEST_F(ProxyWinTest, BindsTheProductionBackendByName) {
    Place(OwnFolder() + L"..\\backend\\ConduixBackend64.dll", SystemFolder(), L"ConduixBackend64.dll");
    ModuleLoader_Win loader(Utf8(ConfigFolder()));
    const KxString name = KxString::FromUtf8("ConduixBackend");
    descriptor.info.productId = 0xA361;
    const char16_t path[] = u"\\\\?\\kx#missing\\ConduixDevice";
    std::memcpy(descriptor.functionInterfacePath, path, sizeof path);
    {
        ConduixDeviceProxy_Win proxy(loader, &descriptor, &name);
        EXPECT_EQ(proxy.Open(), -1) << "bound, and Init finds no device";
        EXPECT_NE(GetModuleHandleW(L"ConduixBackend64.dll"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(L"ConduixBackend64.dll"), nullptr);
}

TEST_F(ProxyWinTest, AConfigurationFolderOutsideAsciiLoads) {
    const std::wstring folder = ConfigFolder() + L"Gr\u00fc\u00dfe-\u0416\u65e5\\";
    ASSERT_TRUE(CreateFolders(folder));
    Place(OwnFolder() + L"Probe64.dll", folder, L"KxWide64.dll");
    ModuleLoader_Win loader(Utf8(folder));
    const KxString name = KxString::FromUtf8("KxWide");
    {
        ConduixDeviceProxy_Win proxy(loader, &descriptor, &name);
        EXPECT_EQ(proxy.Open(), 0);
    }
    DeleteFileW((folder + L"KxWide64.dll").c_str());
    placed.pop_back();
    RemoveDirectoryW(folder.c_str());
}

} // namespace
