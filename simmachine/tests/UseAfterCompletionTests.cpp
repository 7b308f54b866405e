// A request's system buffer is released at completion, so a driver that writes into it
// afterwards is caught by the address sanitizer.
#include "MachineFixture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
TEST_F(MachineTest, WritingTheOutputBufferAfterCompletionIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testdriver::TestOptions().onDeviceControl = [](WDFQUEUE, WDFREQUEST request, ULONG) {
        PVOID buffer;
        if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 16, &buffer, nullptr)))
            return false;
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 16);
        static_cast<volatile UCHAR*>(buffer)[0] = 1;
        return true;
    };
    auto handle = Open(host);
    EXPECT_DEATH(handle->DeviceIoControl(0x80002000, {}, 16), "heap-use-after-free");
}
#endif

TEST_F(MachineTest, OutputWrittenBeforeCompletionReachesTheCaller) {
    testdriver::TestOptions().onDeviceControl = [](WDFQUEUE, WDFREQUEST request, ULONG) {
        PVOID buffer;
        if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 4, &buffer, nullptr)))
            return false;
        static_cast<UCHAR*>(buffer)[3] = 0x5A;
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 4);
        return true;
    };
    auto handle = Open(host);
    simm::IoResult r = handle->DeviceIoControl(0x80002000, {}, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.output, (std::vector<uint8_t>{0, 0, 0, 0x5A}));
}

} // namespace
