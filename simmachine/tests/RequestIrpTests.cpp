// WdfRequestWdmGetIrp: the IRP a request was made from, or the framework's own for it.
#include "MachineFixture.h"
#include "BridgedStackFixture.h"

namespace {

constexpr ULONG kCode = 0x80002000;

// The defaults are values the tests reject: if the hook never runs, isHandle stays true and major
// stays 0xFF, so an unrecorded request cannot pass.
struct SeenIrp {
    PIRP irp = nullptr;
    bool isHandle = true;
    UCHAR major = 0xFF;
    ULONG code = 0;
    PFILE_OBJECT file = nullptr;
    ULONG processId = 0;
};

// Records what the request's IRP says, then completes the request.
void RecordIrpOfRequests(SeenIrp& seen) {
    // The hook keeps a reference to seen, which must therefore outlive the requests sent while it
    // is installed. Other codes return false and go on to the driver's own handling.
    testdriver::TestOptions().onDeviceControl = [&seen](WDFQUEUE, WDFREQUEST request, ULONG code) {
        if (code != kCode)
            return false;
        PIRP irp = WdfRequestWdmGetIrp(request);
        seen.irp = irp;
        // Guards the reads below: a request handle returned as though it were an IRP has no stack
        // location to read.
        seen.isHandle = static_cast<void*>(irp) == static_cast<void*>(request);
        if (irp && !seen.isHandle) {
            PIO_STACK_LOCATION l = IoGetCurrentIrpStackLocation(irp);
            seen.major = l->MajorFunction;
            seen.code = l->Parameters.DeviceIoControl.IoControlCode;
            seen.file = l->FileObject;
            seen.processId = IoGetRequestorProcessId(irp);
        }
        // Asked again before the completion, because the driver gives up the request there.
        EXPECT_EQ(WdfRequestWdmGetIrp(request), irp); // the same one each time
        WdfRequestComplete(request, STATUS_SUCCESS);
        return true;
    };
}

TEST_F(MachineTest, RequestPresentedWithoutAnIrpGetsTheFrameworksOwnFreedWithIt) {
    SeenIrp seen;
    RecordIrpOfRequests(seen);
    // Counted before the open, so an IRP left over from the create or from the request would show
    // in the final comparison.
    const size_t irpsBefore = ksim::SimIoManager::LiveIrps();
    auto handle = Open(host);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->DeviceIoControl(kCode, {}, 0).status, STATUS_SUCCESS);
    ASSERT_NE(seen.irp, nullptr);
    EXPECT_FALSE(seen.isHandle);
    EXPECT_EQ(seen.major, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(seen.code, kCode);
    EXPECT_EQ(seen.processId, host.Id());
    handle.reset();
    EXPECT_EQ(ksim::SimIoManager::LiveIrps(), irpsBefore);
}

TEST_F(BridgedStackTest, RequestFromAnIrpAnswersThatIrp) {
    SeenIrp seen;
    RecordIrpOfRequests(seen);
    auto file = Open();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->DeviceIoControl(kCode, {}, 0).status, STATUS_SUCCESS);
    ASSERT_NE(seen.irp, nullptr);
    EXPECT_FALSE(seen.isHandle);
    EXPECT_EQ(seen.major, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(seen.code, kCode);
    EXPECT_EQ(seen.file, file->Object()); // the IRP the application's handle sent
    EXPECT_EQ(seen.processId, host.Id());
    file->Close();
}

} // namespace
