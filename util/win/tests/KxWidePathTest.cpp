/*
 * Checks how KxWidePathOf turns a UTF-8 path into a wide Win32 path, comparing both the status and
 * the exact text written. A table of inputs and expected outputs drives the parameterised test.
 * Relative paths have a test of their own, because their expected text depends on the current
 * folder of the process, and so do inputs that must be refused.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "KxWidePath.h"
#include "TempFolder.h"
#include "kxutil/KxFile.h"
#include "kxutil/KxStatus.h"

namespace {

std::wstring CurrentFolder()
{
    std::vector<wchar_t> folder(GetCurrentDirectoryW(0, nullptr));
    GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    std::wstring text(folder.data());
    if (!text.empty() && text.back() == L'\\') {
        text.pop_back();
    }
    return text;
}

struct WideCase {
    const char* name;
    std::string path;
    std::wstring wide;
};

class KxWidePathTest : public testing::TestWithParam<WideCase> {};

TEST_P(KxWidePathTest, IsAbsoluteNormalisedAndInTheLongForm)
{
    std::wstring wide;
    ASSERT_EQ(KxWidePathOf(GetParam().path.c_str(), &wide), kKxStatusSuccess);
    EXPECT_EQ(wide, GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Paths, KxWidePathTest,
    testing::Values(
        WideCase{"DriveAbsolute", "C:\\data\\a.json", L"\\\\?\\C:\\data\\a.json"},
        WideCase{"DotsAndSlashes", "C:/data/./x/../a.json", L"\\\\?\\C:\\data\\a.json"},
        WideCase{"Network", "\\\\server\\share\\a.json", L"\\\\?\\UNC\\server\\share\\a.json"},
        WideCase{"AlreadyLong", "\\\\?\\C:\\data\\..\\a.json", L"\\\\?\\C:\\data\\..\\a.json"},
        WideCase{"Device", "\\\\.\\COM1", L"\\\\.\\COM1"},
        WideCase{"FourByteCharacter", "C:\\a\xF0\x9F\x98\x80.txt", L"\\\\?\\C:\\a\U0001F600.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KxWidePath, RelativePathIsResolvedAgainstTheCurrentFolder)
{
    std::wstring wide;
    ASSERT_EQ(KxWidePathOf("sub\\a.json", &wide), kKxStatusSuccess);
    EXPECT_EQ(wide, L"\\\\?\\" + CurrentFolder() + L"\\sub\\a.json");
}

TEST(KxWidePath, PathThatDoesNotConvertWholeIsABadPath)
{
    std::wstring wide = L"unchanged";
    // F4 90 80 80 would encode U+110000, one past the last Unicode code point.
    EXPECT_EQ(KxWidePathOf("C:\\a\xF4\x90\x80\x80", &wide), kKxStatusBadPath);
    EXPECT_EQ(KxWidePathOf(std::string(KxFile::kPathUnits, 'y').c_str(), &wide), kKxStatusBadPath);
    EXPECT_EQ(wide, L"unchanged");
}

} // namespace
