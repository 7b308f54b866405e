#include <gtest/gtest.h>

#include <thread>

#include "kplat/Wdm.h"
#include "ksim/Clock.h"
#include "ksim/EventHooks.h"

namespace {

struct Clearer {
    KEVENT event;
    int clears = 0;
    int hookRanAfterClear = -1; // clears done when the hook ran
    std::thread::id hookThread;
    std::thread::id ownThread;
};

void ClearerMain(PVOID context) {
    auto* c = static_cast<Clearer*>(context);
    c->ownThread = std::this_thread::get_id();
    KeClearEvent(&c->event);
    ++c->clears;
    KeResetEvent(&c->event);
    ++c->clears;
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void RunClearer(Clearer& c) {
    KeInitializeEvent(&c.event, NotificationEvent, TRUE);
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   ClearerMain, &c),
              STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(thread);
}

TEST(EventHooks, RunOnceOnTheThreadOfTheirStartContextRightAfterItsClear) {
    ksim::SimClockScope clock;
    Clearer c;
    int runs = 0;
    ksim::SimEventHooks::AfterNextClear(&c, [&c, &runs] {
        ++runs;
        c.hookRanAfterClear = c.clears;
        c.hookThread = std::this_thread::get_id();
        EXPECT_EQ(KeReadStateEvent(&c.event), 0);
    });
    KeClearEvent(&c.event); // not a thread started with &c
    EXPECT_EQ(runs, 0);
    RunClearer(c);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(c.hookRanAfterClear, 0) << "before the thread's next statement";
    EXPECT_EQ(c.hookThread, c.ownThread);
}

TEST(EventHooks, AHookForAnotherContextNeverRunsAndResetForgetsIt) {
    ksim::SimClockScope clock;
    Clearer c;
    int other = 0;
    int runs = 0;
    ksim::SimEventHooks::AfterNextClear(&other, [&runs] { ++runs; });
    RunClearer(c);
    EXPECT_EQ(runs, 0);
    ksim::SimEventHooks::Reset();
    Clearer d;
    ksim::SimEventHooks::AfterNextClear(&d, [&runs] { ++runs; });
    ksim::SimEventHooks::Reset();
    RunClearer(d);
    EXPECT_EQ(runs, 0);
}

} // namespace
