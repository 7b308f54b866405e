/*
 * Sends control requests to the test driver through handles and through the device's internal
 * path, and checks how each one ends: its status, byte count, output and the simulated time it
 * took. Some tests install an onDeviceControl hook, which sees a request before the driver's own
 * code does. Others use the driver's park codes to leave a request outstanding, then end it by a
 * cancel, a timeout or the end of its process. Hooks that capture test locals by reference rely on
 * their requests finishing before the test returns.
 */
#include <thread>

#include "MachineFixture.h"
#include "kx/KxCapabilities.h"
#include "kx/KxIoctl.h"
#include "ksim/Threads.h"
#include "ksim/Verifier.h"

namespace {

// One row of the table: the output length the caller offers, and the status and byte count it must
// get back.
struct CapsCase {
    size_t outputLength;
    NTSTATUS status;
    ULONG_PTR information;
};

class DevCaps : public MachineTest, public testing::WithParamInterface<CapsCase> {};

TEST_P(DevCaps, AnswersWithTheCapabilitiesRecord) {
    auto handle = Open(host);
    ASSERT_NE(handle, nullptr);
    simm::IoResult r = handle->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, GetParam().outputLength);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.information, GetParam().information);
    // The rejected rows carry no record, so they end with the status and count checks.
    if (r.status == STATUS_SUCCESS) {
        // An assertion rather than an expectation, so that the copy below can't read past a short
        // output.
        ASSERT_EQ(r.output.size(), 156u);
        CapabilitiesRecord record;
        memcpy(&record, r.output.data(), sizeof record);
        EXPECT_EQ(record.size, 156u);
        // The driver sets capability 512 itself. Its neighbour 513 must stay clear, which catches
        // an index that is off by one.
        EXPECT_TRUE(HasCapability(record, 512));
        EXPECT_FALSE(HasCapability(record, 513));
    }
}

// The rows sit on both sides of the driver's length check. 156 is an exact fit, 4096 still reports
// only the 156 bytes written, and 155 is one byte short and returns nothing.
INSTANTIATE_TEST_SUITE_P(OutputLengths, DevCaps,
                         testing::Values(CapsCase{156, STATUS_SUCCESS, 156},
                                         CapsCase{4096, STATUS_SUCCESS, 156},
                                         CapsCase{155, STATUS_INVALID_PARAMETER, 0},
                                         CapsCase{0, STATUS_INVALID_PARAMETER, 0}));

TEST_F(MachineTest, BufferedInputAndOutputShareOneSystemBuffer) {
    bool aliased = false;
    ULONG requestor = 0;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST request, ULONG code) {
        if (code != 0x80002000)
            return false;
        PVOID in, out;
        size_t inLength, outLength;
        EXPECT_EQ(WdfRequestRetrieveInputBuffer(request, 12, &in, &inLength), STATUS_SUCCESS);
        EXPECT_EQ(WdfRequestRetrieveOutputBuffer(request, 12, &out, &outLength), STATUS_SUCCESS);
        // The lengths returned are the caller's full ones, 12 and 20, not the minimum of 12 asked
        // for. The result is stored before the failing call below reuses the same variables.
        aliased = in == out && inLength == 12 && outLength == 20;
        // One byte more than the 12 sent, so the minimum can't be met.
        EXPECT_EQ(WdfRequestRetrieveInputBuffer(request, 13, &in, &inLength),
                  STATUS_BUFFER_TOO_SMALL);
        requestor = WdfRequestGetRequestorProcessId(request);
        // The count decides how much is copied back: 12 of the 20 bytes offered, which is why the
        // output equals the input without the handler writing anything.
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 12);
        return true;
    };
    auto handle = Open(host);
    std::vector<uint8_t> input(12, 0xAB);
    simm::IoResult r = handle->DeviceIoControl(0x80002000, input, 20);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.output, input); // the request echoed back through the shared buffer
    EXPECT_TRUE(aliased);
    EXPECT_EQ(requestor, host.Id());
}

TEST_F(MachineTest, HandleNamesTheFileObjectOfItsRequests) {
    WDFFILEOBJECT seen = nullptr;
    testdriver::TestOptions().onDeviceControl = [&](WDFQUEUE, WDFREQUEST request, ULONG) {
        seen = WdfRequestGetFileObject(request);
        WdfRequestComplete(request, STATUS_SUCCESS);
        return true;
    };
    auto first = Open(host);
    auto second = Open(host, u"\\ConduixCallbackDevice");
    // If both handles shared a file object, the comparisons in the loop would prove nothing.
    ASSERT_NE(first->File().Handle(), second->File().Handle());
    for (simm::Handle* handle : {first.get(), second.get()}) {
        EXPECT_EQ(handle->DeviceIoControl(0x80002000, {}, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(seen, handle->File().Handle());
    }
}

TEST_F(MachineTest, SynchronousRequestNeverCompletedIsReportedNotHung) {
    auto handle = Open(host);
    int64_t start = ksim::SimClock::Now();
    ksim::SimVerifierCapture capture{ksim::SimCheck::RequestLeak};
    // The driver forwards this code to its manual queue and nothing takes it off again, so the
    // wait can end only by giving up.
    simm::IoResult r = handle->DeviceIoControl(testdriver::kIoctlPark, {}, 0);
    EXPECT_EQ(capture.Count(ksim::SimCheck::RequestLeak), 1u);
    EXPECT_EQ(r.status, STATUS_CANCELLED);
    // The 600 seconds pass on the simulated clock, which is also the one read at the start.
    EXPECT_EQ(ksim::SimClock::Now() - start, 600 * ksim::kSimTicksPerSecond);
}

TEST_F(MachineTest, CancelCompletesAParkedCancelableRequestOnce) {
    auto handle = Open(host);
    auto pending = handle->DeviceIoControlAsync(testdriver::kIoctlParkCancelable, {}, 0);
    // The driver marked the request cancelable and returned without completing it.
    EXPECT_FALSE(pending->Done());
    // Leads to the driver's EvtCancel, which completes the request with STATUS_CANCELLED. The next
    // line expects that to have happened by the time Cancel returns.
    pending->Cancel();
    ASSERT_TRUE(pending->Done());
    EXPECT_EQ(pending->Result().status, STATUS_CANCELLED);
    pending->Cancel(); // no effect on a completed request
}

TEST_F(MachineTest, CancelOfAQueuedRequestCompletesItCancelled) {
    auto handle = Open(host);
    auto pending = handle->DeviceIoControlAsync(testdriver::kIoctlPark, {}, 0);
    // The request sits in the manual queue, which has no callback for cancelled requests, so the
    // framework completes it without calling the driver.
    pending->Cancel();
    ASSERT_TRUE(pending->Done());
    EXPECT_EQ(pending->Result().status, STATUS_CANCELLED);
}

TEST_F(MachineTest, EndingAProcessCancelsItsRequestsAndClosesItsHandles) {
    auto handle = Open(host);
    auto pending = handle->DeviceIoControlAsync(testdriver::kIoctlPark, {}, 0);
    // Drops the events of start-up and open, so the list compared below holds only what the end of
    // the process caused.
    testdriver::ClearEvents();
    machine.EndProcess(host);
    EXPECT_TRUE(pending->Done());
    EXPECT_FALSE(handle->IsOpen());
    // The driver records plain "cleanup" only when it runs in the process that opened the file, so
    // this also checks the context of the callback.
    EXPECT_EQ(testdriver::Events(), (std::vector<std::string>{"cleanup", "close"}));
}

TEST_F(MachineTest, AProcessGoingAwayClosesItsHandles) {
    std::unique_ptr<simm::Handle> handle;
    std::shared_ptr<simm::PendingIo> pending;
    {
        // The process lives only in this block, while the handle and the pending request are
        // declared outside it, so their state can be examined after its destructor has run.
        ksim::SimProcess app("app");
        handle = Open(app);
        pending = handle->DeviceIoControlAsync(testdriver::kIoctlPark, {}, 0);
        testdriver::ClearEvents();
    }
    EXPECT_TRUE(pending->Done());
    EXPECT_EQ(pending->Result().status, STATUS_CANCELLED);
    EXPECT_FALSE(handle->IsOpen());
    EXPECT_EQ(testdriver::Events(), (std::vector<std::string>{"cleanup", "close"}));
}

TEST_F(MachineTest, InternalRequestTimesOutAndIsCancelled) {
    int64_t start = ksim::SimClock::Now();
    // Nothing else completes a request parked this way, so the timeout of 5 simulated seconds must
    // end it. The caller sees STATUS_IO_TIMEOUT, not the status of the cancel.
    simm::IoResult r = device->InternalDeviceControl(testdriver::kIoctlParkCancelable, {}, 0,
                                                     5 * ksim::kSimTicksPerSecond);
    EXPECT_EQ(r.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(ksim::SimClock::Now() - start, 5 * ksim::kSimTicksPerSecond);
}

TEST_F(MachineTest, AsynchronousInternalRequestCallsItsCompletion) {
    // Starts at a value the handler never uses, so a completion that isn't called fails the check
    // below.
    NTSTATUS seen = STATUS_PENDING;
    testdriver::TestOptions().onDeviceControl = [](WDFQUEUE, WDFREQUEST request, ULONG) {
        WdfRequestComplete(request, STATUS_SUCCESS);
        return true;
    };
    // Internal requests reach the same hook, because the default queue registers one handler for
    // both kinds.
    auto pending = device->InternalDeviceControlAsync(
        0x80002404, {}, 0, [&](const simm::IoResult& r) { seen = r.status; });
    EXPECT_TRUE(pending->Done());
    EXPECT_EQ(seen, STATUS_SUCCESS);
    EXPECT_EQ(pending->Result().status, STATUS_SUCCESS);
}

TEST_F(MachineTest, ParallelRequestsFromSeveralProcesses) {
    constexpr int kThreads = 4, kRequests = 50;
    // Declared before the handles, so the handles are destroyed first.
    std::vector<std::unique_ptr<ksim::SimProcess>> processes;
    std::vector<std::unique_ptr<simm::Handle>> handles;
    for (int i = 0; i < kThreads; ++i) {
        processes.push_back(std::make_unique<ksim::SimProcess>("app" + std::to_string(i)));
        handles.push_back(Open(*processes.back()));
    }
    // Atomic because all the workers add to it at once.
    std::atomic<int> ok{0};
    {
        // The inner block destroys the workers before the total is read.
        std::vector<std::unique_ptr<ksim::SimWorker>> workers;
        for (int i = 0; i < kThreads; ++i)
            workers.push_back(std::make_unique<ksim::SimWorker>([&, i] {
                // With 4 workers of 50 requests each, the total must be 200. The worker's index is
                // captured by value, since the loop variable changes while workers run.
                for (int n = 0; n < kRequests; ++n)
                    ok += handles[i]->DeviceIoControl(KX_IOCTL_DEV_CAPS, {}, 156).status ==
                          STATUS_SUCCESS;
            }));
    }
    EXPECT_EQ(ok.load(), kThreads * kRequests);
    for (auto& h : handles)
        h->Close();
}

} // namespace
