// The file name the driver sees: the path below the device, without a terminator.
#include "MachineFixture.h"

namespace {

// extraPath is what the opener appends to the device's reference string; fileName is the whole
// name the driver must then see.
struct NameCase {
    const char* name;
    std::u16string extraPath;
    std::u16string fileName;
};

class FileName : public MachineTest, public testing::WithParamInterface<NameCase> {};

TEST_P(FileName, IsTheReferenceStringAndTheExtraPath) {
    std::u16string seen;
    // Returning true tells the test driver that the hook has dealt with the request, so the hook
    // must complete it itself.
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST request, ULONG) {
        PUNICODE_STRING name = WdfFileObjectGetFileName(WdfRequestGetFileObject(request));
        // Length counts bytes, so it is divided by the character size: "\ConduixDevice" has 28
        // bytes and gives 14 characters. The length bounds the copy because no terminator follows
        // the name.
        seen.assign(name->Buffer, name->Length / sizeof(WCHAR));
        WdfRequestComplete(request, STATUS_SUCCESS);
        return true;
    };
    auto handle = Open(host, GetParam().extraPath);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->DeviceIoControl(0x80002000, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(seen, GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileName,
    testing::Values(NameCase{"Device", u"", u"\\ConduixDevice"},
                    NameCase{"CallbackDevice", u"\\ConduixCallbackDevice",
                             u"\\ConduixDevice\\ConduixCallbackDevice"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

#if defined(__SANITIZE_ADDRESS__)
// Searches for a zero that the name does not have, so the loop runs off the end of its heap block
// and the address sanitizer stops the process.
TEST_F(MachineTest, ReadingTheFileNameAsATerminatedStringIsCaught) {
    // This style runs the death test in a freshly started copy of the test program, which suits a
    // process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testdriver::TestOptions().onDeviceControl = [](WDFQUEUE, WDFREQUEST request, ULONG) {
        PUNICODE_STRING name = WdfFileObjectGetFileName(WdfRequestGetFileObject(request));
        size_t chars = 0;
        // The volatile access makes the compiler perform each read, so the one past the end really
        // happens.
        while (static_cast<volatile WCHAR*>(name->Buffer)[chars] != 0)
            ++chars;
        WdfRequestComplete(request, chars ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        return true;
    };
    auto handle = Open(host);
    EXPECT_DEATH(handle->DeviceIoControl(0x80002000, {}, 0), "heap-buffer-overflow");
}
#endif

} // namespace
