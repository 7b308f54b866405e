#include <atomic>
// Events, timers, thread objects and the waits on them, on the simulated clock.
#include <thread>

#include "SimInternal.h"
#include "SystemThreadObject.h"
#include "TimerDpc.h"
#include "ksim/EventHooks.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

constexpr LONG kTypeNotificationEvent = NotificationEvent;
constexpr LONG kTypeSynchronizationEvent = SynchronizationEvent;
constexpr LONG kTypeTimer = 8;

DISPATCHER_HEADER* HeaderOf(PVOID object) { return static_cast<DISPATCHER_HEADER*>(object); }

// Brings an expired timer to the signalled state (lock held). The DPC thread expires
// timers with a DPC or a period.
void RefreshTimerLocked(PKTIMER timer, int64_t now) {
    if (timer->Inserted && now >= timer->DueTime && !timer->Dpc && !timer->Period) {
        timer->Inserted = 0;
        timer->Header.SignalState = 1;
    }
}

bool SignalledLocked(PVOID object, int64_t now) {
    DISPATCHER_HEADER* h = HeaderOf(object);
    if (h->Type == kTypeTimer)
        RefreshTimerLocked(static_cast<PKTIMER>(object), now);
    return h->SignalState > 0;
}

void ConsumeLocked(PVOID object) {
    DISPATCHER_HEADER* h = HeaderOf(object);
    if (h->Type == kTypeSynchronizationEvent)
        h->SignalState = 0;
}

int64_t EarliestTimerLocked(ULONG count, PVOID objects[]) {
    int64_t earliest = -1;
    for (ULONG i = 0; i < count; ++i) {
        DISPATCHER_HEADER* h = HeaderOf(objects[i]);
        if (h->Type != kTypeTimer)
            continue;
        auto* timer = static_cast<PKTIMER>(objects[i]);
        if (timer->Inserted && (earliest < 0 || timer->DueTime < earliest))
            earliest = timer->DueTime;
    }
    return earliest;
}

NTSTATUS WaitCommon(ULONG count, PVOID objects[], WAIT_TYPE waitType, PLARGE_INTEGER timeout,
                    const char* function) {
    ThreadState& self = Self();
    bool mayBlock = !timeout || timeout->QuadPart != 0;
    if (mayBlock && self.irql >= DISPATCH_LEVEL)
        SimVerifier::Report(SimCheck::WaitAtDispatchLevel,
                            Format("%s with a time-out at IRQL %u", function, self.irql));
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    int64_t deadline = DeadlineFromTimeout(timeout, s.NowLocked());
    for (;;) {
        int64_t now = s.NowLocked();
        if (waitType == WaitAny) {
            for (ULONG i = 0; i < count; ++i) {
                if (SignalledLocked(objects[i], now)) {
                    ConsumeLocked(objects[i]);
                    return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
                }
            }
        } else {
            bool all = count > 0;
            for (ULONG i = 0; i < count; ++i)
                all = all && SignalledLocked(objects[i], now);
            if (all) {
                for (ULONG i = 0; i < count; ++i)
                    ConsumeLocked(objects[i]);
                return STATUS_WAIT_0;
            }
        }
        if (deadline >= 0 && now >= deadline)
            return STATUS_TIMEOUT;
        int64_t wake = deadline;
        int64_t timerDue = EarliestTimerLocked(count, objects);
        if (timerDue >= 0 && (wake < 0 || timerDue < wake))
            wake = timerDue;
        s.BlockOnObjectsLocked(lock, wake, objects, count);
    }
}

} // namespace

KPLAT_API void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    event->Header.Type = type == SynchronizationEvent ? kTypeSynchronizationEvent
                                                      : kTypeNotificationEvent;
    event->Header.SignalState = state ? 1 : 0;
    event->Header.Reserved[0] = event->Header.Reserved[1] = nullptr;
}

KPLAT_API LONG KeSetEvent(PRKEVENT event, LONG, BOOLEAN wait) {
    // With Wait TRUE the caller goes on to wait, so it must be below DISPATCH_LEVEL.
    CheckIrqlAtMost(wait ? APC_LEVEL : DISPATCH_LEVEL, wait ? "KeSetEvent (Wait TRUE)" : "KeSetEvent");
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    s.NotifyObjectLocked(event);
    return previous;
}

KPLAT_API void KeClearEvent(PRKEVENT event) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KeClearEvent");
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        event->Header.SignalState = 0;
    }
    SimEventHooks::RunAfterClear();
}

KPLAT_API LONG KeResetEvent(PRKEVENT event) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    LONG previous;
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        previous = event->Header.SignalState;
        event->Header.SignalState = 0;
    }
    SimEventHooks::RunAfterClear();
    return previous;
}

KPLAT_API LONG KeReadStateEvent(PRKEVENT event) {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return event->Header.SignalState;
}

KPLAT_API void KeInitializeTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    *timer = KTIMER{};
    timer->Header.Type = kTypeTimer;
}

KPLAT_API BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    int64_t now = s.NowLocked();
    RefreshTimerLocked(timer, now);
    BOOLEAN wasSet = timer->Inserted ? TRUE : FALSE;
    timer->DueTime = DeadlineFromDueTime(dueTime.QuadPart, now);
    timer->Inserted = 1;
    timer->Period = period > 0 ? period : 0;
    timer->Header.SignalState = 0;
    timer->Dpc = dpc;
    if (dpc || timer->Period)
        ArmTimerDpcLocked(timer); // the DPC thread expires it and queues the DPC
    else
        ForgetTimerDpcLocked(timer);
    s.NotifyObjectLocked(timer); // its waiters recompute their wake-up time
    return wasSet;
}

KPLAT_API BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

KPLAT_API BOOLEAN KeCancelTimer(PKTIMER timer) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    RefreshTimerLocked(timer, s.NowLocked());
    BOOLEAN wasSet = timer->Inserted ? TRUE : FALSE;
    timer->Inserted = 0;
    ForgetTimerDpcLocked(timer);
    return wasSet;
}

KPLAT_API BOOLEAN KeReadStateTimer(PKTIMER timer) {
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    RefreshTimerLocked(timer, s.NowLocked());
    return timer->Header.SignalState > 0 ? TRUE : FALSE;
}

KPLAT_API NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                         PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return WaitCommon(1, objects, WaitAny, timeout, "KeWaitForSingleObject");
}

KPLAT_API NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType,
                                            KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                            PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlocks) {
    if (count > THREAD_WAIT_OBJECTS && !waitBlocks)
        SimVerifier::Report(SimCheck::Unsupported,
                            "KeWaitForMultipleObjects on more than 3 objects needs wait blocks");
    if (count > MAXIMUM_WAIT_OBJECTS)
        return STATUS_INVALID_PARAMETER;
    return WaitCommon(count, objects, waitType, timeout, "KeWaitForMultipleObjects");
}

KPLAT_API NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    ThreadState& self = Self();
    if (self.irql > APC_LEVEL)
        SimVerifier::Report(SimCheck::WaitAtDispatchLevel,
                            Format("KeDelayExecutionThread at IRQL %u", self.irql));
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    int64_t deadline = DeadlineFromTimeout(interval, s.NowLocked());
    if (deadline < 0)
        return STATUS_INVALID_PARAMETER;
    while (s.NowLocked() < deadline)
        s.SleepLocked(lock, deadline);
    return STATUS_SUCCESS;
}

KPLAT_API LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    if (frequency)
        frequency->QuadPart = kSimTicksPerSecond;
    LARGE_INTEGER now;
    now.QuadPart = SimClock::Now();
    return now;
}

// System time starts at 2024-01-01 in the simulation.
KPLAT_API void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = kSystemTimeAtStart + SimClock::Now();
}

KPLAT_API ULONGLONG KeQueryInterruptTime(void) {
    return static_cast<ULONGLONG>(SimClock::Now());
}

namespace {
std::atomic<long> g_timerResolutionRequests{0};
}

// Requests are counted until released; a release without a request is misuse.
KPLAT_API ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN set) {
    if (set) {
        g_timerResolutionRequests++;
        return desiredTime ? desiredTime : 156250;
    }
    if (g_timerResolutionRequests.fetch_sub(1) <= 0) {
        g_timerResolutionRequests++;
        SimVerifier::Report(SimCheck::Unsupported, "ExSetTimerResolution released more often than set");
    }
    return 156250;
}

namespace ksim {
long SimTimerResolutionRequests() { return g_timerResolutionRequests.load(); }
} // namespace ksim
