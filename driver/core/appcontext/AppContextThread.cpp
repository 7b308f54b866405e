// The context's own system thread.
#include "appcontext/AppContext.h"

namespace {

constexpr LONGLONG kIdleTimeout = -5LL * 10000000;        // 5 s, relative
constexpr LONGLONG kTerminateRetryPause = -100LL * 10000; // 100 ms, relative
constexpr int kTerminateCalls = 10;

} // namespace

void AppContext::ThreadMain() {
    InterlockedExchange(&threadState_, AppThreadRunning);
    auto* waitBlocks =
        static_cast<PKWAIT_BLOCK>(PoolAllocate(THREAD_WAIT_OBJECTS * sizeof(KWAIT_BLOCK)));

    LARGE_INTEGER timeout;
    timeout.QuadPart = kIdleTimeout;
    PVOID startObjects[2] = {stopEvent_.Get(), startEvent_.Get()};
    NTSTATUS status = KeWaitForMultipleObjects(2, startObjects, WaitAny, Executive, KernelMode,
                                               FALSE, &timeout, waitBlocks);
    if (status == STATUS_WAIT_1) {
        PVOID objects[2] = {stopEvent_.Get(), wakeEvent_.Get()};
        for (;;) {
            timeout.QuadPart = kIdleTimeout;
            status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                              &timeout, waitBlocks);
            if (status == STATUS_WAIT_1) {
                wakeEvent_.Clear();
                // Only an owed terminate is sent: a park in D0 owes none, even when its wake
                // is taken after the device went away (the going-away owes its own).
                if (InterlockedExchange(&terminateOwed_, 0) == 0)
                    continue;
                LONG result = SendTerminate();
                for (int calls = 1; result == kAppNothingParked && calls < kTerminateCalls;
                     ++calls) {
                    LARGE_INTEGER pause;
                    pause.QuadPart = kTerminateRetryPause;
                    KeDelayExecutionThread(KernelMode, FALSE, &pause);
                    result = SendTerminate();
                }
            } else if (status == STATUS_TIMEOUT) {
                ExpireParkedCallback();
            } else {
                break; // the stop event, or a failed wait
            }
        }
    }
    PoolFree(waitBlocks);
    InterlockedExchange(&threadState_, AppThreadEnded);
}
