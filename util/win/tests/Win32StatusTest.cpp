/*
 * Pins down which status number each Win32 error code turns into, with the numbers written out so
 * that a changed constant fails here. One table holds the codes with a specific status, another
 * samples codes that fall back to -421, and a sweep checks that the results stay within the known
 * statuses. StatusOfFailedWin32Call, which works from the thread's last error, has its own table
 * because it must not report success.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "kxutil/KxStatus.h"
#include "kxutil/KxWin32Status.h"

namespace {

struct ErrorCase {
    uint32_t error;
    int32_t status;
};

class StatusFromWin32ErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(StatusFromWin32ErrorTest, MapsToItsStatus)
{
    EXPECT_EQ(StatusFromWin32Error(GetParam().error), GetParam().status) << "error " << GetParam().error;
}

// Code 38, ERROR_HANDLE_EOF, counts as success here just like 0.
INSTANTIATE_TEST_SUITE_P(EveryListedCode, StatusFromWin32ErrorTest,
    testing::Values(
        ErrorCase{0, 0}, ErrorCase{38, 0},
        ErrorCase{2, -400}, ErrorCase{3, -400},
        ErrorCase{5, -401}, ErrorCase{19, -401}, ErrorCase{26, -401}, ErrorCase{32, -401},
        ErrorCase{33, -401}, ErrorCase{82, -401}, ErrorCase{108, -401}, ErrorCase{148, -401},
        ErrorCase{170, -401}, ErrorCase{1112, -401},
        ErrorCase{80, -402}, ErrorCase{183, -402},
        ErrorCase{39, -403},
        ErrorCase{8, -404}, ErrorCase{14, -404},
        ErrorCase{30, -405},
        ErrorCase{29, -406},
        ErrorCase{110, -408},
        ErrorCase{4, -409},
        ErrorCase{25, -410}, ErrorCase{131, -410}, ErrorCase{132, -410},
        ErrorCase{6, -413},
        ErrorCase{17, -414},
        ErrorCase{21, -415},
        ErrorCase{15, -417}, ErrorCase{20, -417}, ErrorCase{53, -417}, ErrorCase{111, -417},
        ErrorCase{123, -417}, ErrorCase{144, -417}, ErrorCase{161, -417}, ErrorCase{206, -417},
        ErrorCase{208, -417}, ErrorCase{267, -417},
        ErrorCase{27, -418}, ErrorCase{1005, -418}, ErrorCase{1006, -418}, ErrorCase{1392, -418},
        ErrorCase{1393, -418},
        ErrorCase{145, -419}));

// 209 lies right behind the listed 208, and 0xFFFFFFFF is the largest possible code.
INSTANTIATE_TEST_SUITE_P(UnlistedCodes, StatusFromWin32ErrorTest,
    testing::Values(ErrorCase{1, -421}, ErrorCase{87, -421}, ErrorCase{209, -421}, ErrorCase{998, -421},
                    ErrorCase{5000, -421}, ErrorCase{0xFFFFFFFFu, -421}));

// No code in the tables leads to -407, -411, -412, -416 or -420.
TEST(StatusFromWin32Error, NeverProducesTheUnusedNumbers)
{
    for (uint32_t error = 0; error < 20000; ++error) {
        int32_t status = StatusFromWin32Error(error);
        ASSERT_TRUE(IsKxFileStatus(status)) << "error " << error;
    }
}

struct FailedCallCase {
    uint32_t lastError;
    int32_t status;
};

class StatusOfFailedWin32CallTest : public testing::TestWithParam<FailedCallCase> {};

TEST_P(StatusOfFailedWin32CallTest, IsNeverSuccess)
{
    // Any Win32 call between this and the function under test could overwrite the last error.
    SetLastError(GetParam().lastError);
    EXPECT_EQ(StatusOfFailedWin32Call(), GetParam().status);
}

// ERROR_SUCCESS and ERROR_HANDLE_EOF map to 0 in StatusFromWin32Error, but after a failed call
// both must become -421.
INSTANTIATE_TEST_SUITE_P(Codes, StatusOfFailedWin32CallTest,
    testing::Values(FailedCallCase{ERROR_FILE_NOT_FOUND, -400}, FailedCallCase{ERROR_SUCCESS, -421},
                    FailedCallCase{ERROR_HANDLE_EOF, -421}, FailedCallCase{ERROR_SHARING_VIOLATION, -401}));

} // namespace
