/*
 * Runs system threads on simulated time and checks how they start, time out, end and are accounted
 * for. Each worker gets a pointer to a Worker on the test's stack, so a test waits on the thread
 * object before that local goes away.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/Threads.h"
#include "ksim/Verifier.h"

namespace {

struct Worker {
    KEVENT stop;
    std::atomic<int> loops{0};
    // Starts at a level the test does not expect, so PASSIVE_LEVEL can only have come from the
    // thread.
    KIRQL irqlSeen = HIGH_LEVEL;
};

void WorkerMain(PVOID context) {
    auto* w = static_cast<Worker*>(context);
    w->irqlSeen = KeGetCurrentIrql();
    LARGE_INTEGER timeout;
    // Negative means relative, in 100 ns units: 5000 ms x 10000 = 5 s.
    timeout.QuadPart = -5000LL * 10000;
    while (KeWaitForSingleObject(&w->stop, Executive, KernelMode, FALSE, &timeout) ==
           STATUS_TIMEOUT)
        ++w->loops;
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST(SystemThread, RunsAtPassiveAndIsJoinedThroughItsObject) {
    ksim::SimClockScope clock;
    Worker w;
    KeInitializeEvent(&w.stop, NotificationEvent, FALSE);
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   WorkerMain, &w),
              STATUS_SUCCESS);
    PVOID thread;
    ASSERT_NE(PsThreadType, nullptr);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    ksim::SimClock::AdvanceMs(15000); // three 5 s time-outs, no wall-clock time
    // Lets the worker count its third time-out before loops is read.
    ksim::SimClock::WaitForIdle();
    EXPECT_EQ(w.loops.load(), 3);
    KeSetEvent(&w.stop, 0, FALSE);
    // The thread object is signalled when the thread ends; irqlSeen is not atomic and is read only
    // after this.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(w.irqlSeen, PASSIVE_LEVEL);
    EXPECT_TRUE(ksim::SimThreads::CheckNoLeaks("test end"));
}

TEST(SystemThread, ObjectReferenceNeverDroppedIsALeak) {
    ksim::SimClockScope clock;
    Worker w;
    // Already signalled, so the worker's first wait succeeds and it ends without the clock moving.
    KeInitializeEvent(&w.stop, NotificationEvent, TRUE);
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   WorkerMain, &w),
              STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    {
        // Takes the expected leak report, which the held reference alone should cause.
        ksim::SimVerifierCapture capture{ksim::SimCheck::ThreadLeak};
        EXPECT_FALSE(ksim::SimThreads::CheckNoLeaks("with the reference held"));
        EXPECT_EQ(capture.Count(ksim::SimCheck::ThreadLeak), 1u);
    }
    ObDereferenceObject(thread);
    EXPECT_TRUE(ksim::SimThreads::CheckNoLeaks("after the reference is dropped"));
}

TEST(SystemThread, CreationAtDispatchIsReported) {
    ksim::SimVerifierCapture capture;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    HANDLE handle;
    NTSTATUS status =
        PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, WorkerMain, nullptr);
    // Back to the old level before the expectations run.
    KeLowerIrql(old);
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_TRUE(capture.Fired(ksim::SimCheck::PassiveOnlyAtDispatch));
}

} // namespace
