// A request's system buffer is released at completion, so a driver that writes into it
// afterwards is caught by the address sanitizer.
#include "MachineFixture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
TEST_F(MachineTest, WritingTheOutputBufferAfterCompletionIsCaught) {
    // Runs the child by starting the test program afresh instead of only forking it, which matters
    // when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testdriver::TestOptions().onDeviceControl = [](WDFQUEUE, WDFREQUEST request, ULONG) {
        PVOID buffer;
        if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 16, &buffer, nullptr)))
            return false;
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 16);
        // Volatile, so the compiler can't drop a store whose result is never read.
        static_cast<volatile UCHAR*>(buffer)[0] = 1;
        return true;
    };
    auto handle = Open(host);
    // The request is sent in the child process, which the sanitizer ends. The parent only matches
    // the report's text.
    EXPECT_DEATH(handle->DeviceIoControl(0x80002000, {}, 16), "heap-use-after-free");
}
#endif

// What the driver wrote reaches the caller; what it did not write shows the pool's old bytes.
TEST_F(MachineTest, OutputWrittenBeforeCompletionReachesTheCaller) {
    testdriver::TestOptions().onDeviceControl = [](WDFQUEUE, WDFREQUEST request, ULONG) {
        PVOID buffer;
        if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 4, &buffer, nullptr)))
            return false;
        // Writes only the last of the 4 bytes but completes with a count of 4, so bytes 0 to 2
        // reach the caller with the pool's fill value and byte 3 as 0x5A.
        static_cast<UCHAR*>(buffer)[3] = 0x5A;
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 4);
        return true;
    };
    auto handle = Open(host);
    simm::IoResult r = handle->DeviceIoControl(0x80002000, {}, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    const uint8_t old = ksim::kUnwrittenPoison;
    EXPECT_EQ(r.output, (std::vector<uint8_t>{old, old, old, 0x5A}));
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct STALE_CONTEXT {
    ULONG value;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(STALE_CONTEXT, GetStaleContext)

TEST_F(MachineTest, AnObjectsContextIsFreedRightAfterItsDestroyCallback) {
    // Static because the destroy callback is a plain function pointer and can't capture. The
    // pointer is kept on purpose past the object's life.
    static STALE_CONTEXT* context;
    static ULONG seenInDestroy;
    // Cleared first, so the 7 expected below can come only from the callback reading the context.
    seenInDestroy = 0;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, STALE_CONTEXT);
    attributes.EvtDestroyCallback = [](WDFOBJECT) { seenInDestroy = context->value; };
    WDFMEMORY memory;
    ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 8, &memory, nullptr),
              STATUS_SUCCESS);
    context = GetStaleContext(memory);
    context->value = 7;
    // Nothing else holds a reference, so the destroy callback has run by the time this returns.
    WdfObjectDelete(memory);
    EXPECT_EQ(seenInDestroy, 7u) << "the destroy callback still has its context";
#if defined(__SANITIZE_ADDRESS__)
    // Asks the sanitizer about the address instead of reading it, since a read would end the whole
    // test program.
    EXPECT_TRUE(__asan_address_is_poisoned(context)) << "a kept context pointer is a use after free";
#else
    // Without the sanitizer there is no way to see that the memory was freed, so only the check of
    // the destroy callback counts.
    GTEST_SKIP() << "freed memory is detected under AddressSanitizer only";
#endif
}

} // namespace
