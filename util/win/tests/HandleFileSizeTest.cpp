#include <gtest/gtest.h>

#include <windows.h>

#include "TempFolder.h"
#include "kxutil/KxFile.h"
#include "kxutil/KxStatus.h"

namespace {

class HandleFileSizeTest : public testing::Test {
protected:
    TempFolder folder;

    HANDLE OpenWith(DWORD access, DWORD share)
    {
        return CreateFileW(folder.WidePath("a.bin").c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

TEST_F(HandleFileSizeTest, ClosedHandleIsInvalid)
{
    int32_t status = 0;
    EXPECT_EQ(GetHandleFileSize(INVALID_HANDLE_VALUE, &status), -1);
    EXPECT_EQ(status, kKxStatusInvalidHandle);
    EXPECT_EQ(GetHandleFileSize(INVALID_HANDLE_VALUE, nullptr), -1);
}

// The system refuses to flush a handle opened for reading only; the size query
// must not fail because of it.
TEST_F(HandleFileSizeTest, ReadOnlyHandleGivesTheSize)
{
    folder.Write("a.bin", PatternBytes(1234));
    HANDLE handle = OpenWith(GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(FlushFileBuffers(handle));
    int32_t status = -1;
    EXPECT_EQ(GetHandleFileSize(handle, &status), 1234);
    EXPECT_EQ(status, kKxStatusSuccess);
    CloseHandle(handle);
}

TEST_F(HandleFileSizeTest, WritableHandleCountsWhatWasJustWritten)
{
    folder.Write("a.bin", "abc");
    HANDLE handle = OpenWith(GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end = {};
    ASSERT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_END));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(handle, "defg", 4, &done, nullptr));
    int32_t status = -1;
    EXPECT_EQ(GetHandleFileSize(handle, &status), 7);
    EXPECT_EQ(status, kKxStatusSuccess);
    EXPECT_EQ(GetHandleFileSize(handle, nullptr), 7);
    CloseHandle(handle);
}

// The size query needs no access right; the refused flush of a handle without
// write access does not fail it.
TEST_F(HandleFileSizeTest, HandleWithoutReadAccessGivesTheSize)
{
    folder.Write("a.bin", "abc");
    HANDLE handle = OpenWith(SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    int32_t status = -1;
    EXPECT_EQ(GetHandleFileSize(handle, &status), 3);
    EXPECT_EQ(status, kKxStatusSuccess);
    CloseHandle(handle);
}

// A handle of another kind of object has no file size.
TEST_F(HandleFileSizeTest, HandleThatIsNotAFileFails)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    int32_t status = 0;
    EXPECT_EQ(GetHandleFileSize(event, &status), -1);
    EXPECT_EQ(status, kKxStatusInvalidHandle);
    CloseHandle(event);
}

} // namespace
