/*
 * Checks GetCommonAppDataPath against the live system: the result must be an existing folder, and
 * it must match the ProgramData environment variable.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "TempFolder.h"
#include "kxutil/KxFolders.h"
#include "kxutil/KxStatus.h"

namespace {

TEST(GetCommonAppDataPath, GivesAnExistingFolderWithoutTrailingBackslash)
{
    // Starts with text in the string, so a call that appended to it would give a wrong path.
    KxString path = KxString::FromUtf8("left over");
    ASSERT_EQ(GetCommonAppDataPath(path), kKxStatusSuccess);
    ASSERT_GT(path.ByteLength(), 0u);
    EXPECT_NE(path.Text()[path.ByteLength() - 1], '\\');
    DWORD attributes = GetFileAttributesW(Utf8ToWide(path.Text()).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(GetCommonAppDataPath, IsTheMachineWideProgramDataFolder)
{
    wchar_t expected[4096];
    DWORD n = GetEnvironmentVariableW(L"ProgramData", expected, 4096);
    // 0 means no value, and 4096 or more means it did not fit.
    if (n == 0 || n >= 4096) {
        GTEST_SKIP() << "no ProgramData variable";
    }
    KxString path;
    ASSERT_EQ(GetCommonAppDataPath(path), kKxStatusSuccess);
    // Compares without regard to case, as Windows file names do.
    EXPECT_EQ(CompareStringOrdinal(Utf8ToWide(path.Text()).c_str(), -1, expected, -1, TRUE), CSTR_EQUAL)
        << path.Text();
}

} // namespace
