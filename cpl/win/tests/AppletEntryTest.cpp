/*
 * Checks the built applet module from outside, as the Control Panel would use it. The fixture
 * loads the file and gets CPlApplet by name, and the tests send it messages or read its resources
 * and version block. Expected ids and texts are written out as literals, so a change in the
 * resources shows up here. The last test also starts a second process to check the single-instance
 * rule.
 */
#include <windows.h>
#include <cpl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppletFiles.h"

namespace {

using Entry = LONG(APIENTRY*)(HWND, UINT, LPARAM, LPARAM);

// Each test loads the module itself and frees it at the end. Text and VersionString read from the
// module and its file without calling into the applet.
class AppletModule : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadLibraryW(AppletPath().c_str());
        ASSERT_NE(module, nullptr);
        entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "CPlApplet")));
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }
    std::wstring Text(UINT id) {
        // A missing string leaves the zeroed buffer, so the result is empty and the comparison
        // fails plainly.
        wchar_t text[256] = {};
        LoadStringW(module, id, text, 256);
        return text;
    }
    std::wstring VersionString(const wchar_t* name) {
        const std::wstring path = AppletPath();
        DWORD ignored = 0;
        std::vector<uint8_t> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
        // A size of 0 means that the file has no version block; it gives an empty vector, which is
        // caught before data() is used.
        if (block.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
            return L"";
        }
        wchar_t* value = nullptr;
        UINT length = 0;
        // Strings in a version block are filed under a language and code page key, so a block
        // built with another key gives an empty result here.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
            return L"";
        }
        // value points into block; the returned string is a copy made before the vector goes.
        return value;
    }

    HMODULE module = nullptr;
    Entry entry = nullptr;
};

TEST_F(AppletModule, ExportsLaunchDialog) {
    EXPECT_NE(GetProcAddress(module, "LaunchDialog"), nullptr);
}

TEST_F(AppletModule, CountAndInquire) {
    EXPECT_EQ(entry(nullptr, CPL_GETCOUNT, 0, 0), 1);
    CPLINFO info;
    // The fill makes a field that the applet leaves unwritten differ from the expected value
    // instead of passing as a chance 0.
    memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(entry(nullptr, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
    // These are KX_IDI_PANEL, KX_IDS_PANEL_NAME and KX_IDS_PANEL_INFO: the caller gets ids here
    // and loads the resources itself.
    EXPECT_EQ(info.idIcon, 110);
    EXPECT_EQ(info.idName, 103);
    EXPECT_EQ(info.idInfo, 104);
    EXPECT_EQ(info.lData, 0);
}

// Unlike the plain inquiry, this one returns a loaded icon and finished texts, which the applet
// gets through its LoadPanelIcon and LoadText.
TEST_F(AppletModule, NewInquireCarriesIconAndTexts) {
    NEWCPLINFOW info;
    memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(entry(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.dwSize, sizeof(NEWCPLINFOW));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_NE(info.hIcon, nullptr);
    EXPECT_EQ(std::wstring(info.szName), L"TORVIX Control Panel");
    EXPECT_EQ(std::wstring(info.szInfo), L"Configure Tessaly TORVIX devices attached to your computer");
    EXPECT_EQ(info.szHelpFile[0], 0);
}

TEST_F(AppletModule, Resources) {
    EXPECT_EQ(Text(103), L"TORVIX Control Panel");
    EXPECT_EQ(Text(104), L"Configure Tessaly TORVIX devices attached to your computer");
    EXPECT_EQ(Text(107), L"Driver");
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(101), RT_DIALOG), nullptr);
    // This dialog template is filed under a name, the main one above under a number.
    EXPECT_NE(FindResourceW(module, L"DRIVER", RT_DIALOG), nullptr);
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(110), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // An icon group starts with three 16-bit words, so index 2 holds the number of images.
    const auto* header = static_cast<const WORD*>(LockResource(LoadResource(module, group)));
    EXPECT_EQ(header[2], 15); // idReserved, idType, idCount
}

TEST_F(AppletModule, VersionBlock) {
    EXPECT_EQ(VersionString(L"CompanyName"), L"Tessaly");
    EXPECT_EQ(VersionString(L"FileDescription"), L"Control Panel");
    EXPECT_EQ(VersionString(L"FileVersion"), L"2.0.0.0");
    EXPECT_EQ(VersionString(L"InternalName"), L"KxDriver.exe");
    EXPECT_EQ(VersionString(L"OriginalFilename"), L"KxDriver.exe");
    EXPECT_EQ(VersionString(L"ProductName"), L"Tessaly TORVIX Control Panel");
    // The panel's caption does not use this string: it is built from the binary version in the
    // same block, which GetModuleVersion reads.
    EXPECT_EQ(VersionString(L"ProductVersion"), L"2.0.0.0");
}

// The semaphore spans processes: a second one is refused until the first ends.
TEST_F(AppletModule, OnePanelAtATime) {
    // A result of 1 means that this process now holds the semaphore.
    ASSERT_EQ(entry(nullptr, CPL_INIT, 0, 0), 1);
    EXPECT_EQ(RunSecondInstance(), 0);
    EXPECT_EQ(entry(nullptr, CPL_EXIT, 0, 0), 0);
    EXPECT_EQ(RunSecondInstance(), 1);
    // Taking it once more shows that the second process gave it back when it ended.
    ASSERT_EQ(entry(nullptr, CPL_INIT, 0, 0), 1);
    EXPECT_EQ(entry(nullptr, CPL_EXIT, 0, 0), 0);
}

} // namespace
