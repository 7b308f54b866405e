// Deferred procedure calls and timers with a DPC: one DPC thread of the simulation runs
// them at DISPATCH_LEVEL, on the simulated clock.
#include <algorithm>
#include <thread>

#include "SimInternal.h"
#include "TimerDpc.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

struct DpcState {
    std::vector<PRKDPC> queue;         // under the dispatcher lock
    std::vector<PKTIMER> timers;       // timers with a DPC, under the dispatcher lock
    bool started = false;              // under the dispatcher lock
    bool running = false;              // a DPC runs now
    PVOID key[1] = {this};
};

DpcState& State() {
    static DpcState* state = new DpcState; // the DPC thread never ends
    return *state;
}

// DpcData of a queued DPC.
char g_queuedMark;
PVOID const kQueued = &g_queuedMark;

void RunDpcThread() {
    ThreadState& self = Self();
    self.participantDepth = 1;
    DpcState& d = State();
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        int64_t now = s.NowLocked();
        int64_t next = -1;
        for (size_t i = 0; i < d.timers.size();) {
            PKTIMER t = d.timers[i];
            if (!t->Inserted) {
                d.timers.erase(d.timers.begin() + static_cast<long>(i));
                continue;
            }
            if (t->DueTime <= now) {
                t->Header.SignalState = 1;
                if (t->Period > 0) {
                    t->DueTime += static_cast<int64_t>(t->Period) * kSimTicksPerMs;
                } else {
                    t->Inserted = 0;
                }
                PRKDPC dpc = t->Dpc;
                if (dpc && dpc->DpcData == nullptr) {
                    dpc->DpcData = kQueued;
                    dpc->SystemArgument1 = nullptr;
                    dpc->SystemArgument2 = nullptr;
                    d.queue.push_back(dpc);
                }
                s.NotifyObjectLocked(t);
                continue; // looked at again: re-armed, or removed
            }
            if (next < 0 || t->DueTime < next)
                next = t->DueTime;
            ++i;
        }
        if (!d.queue.empty()) {
            PRKDPC dpc = d.queue.front();
            d.queue.erase(d.queue.begin());
            dpc->DpcData = nullptr;
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext;
            PVOID a1 = dpc->SystemArgument1;
            PVOID a2 = dpc->SystemArgument2;
            d.running = true;
            lock.unlock();
            self.irql = DISPATCH_LEVEL;
            routine(dpc, context, a1, a2);
            if (self.irql != DISPATCH_LEVEL)
                SimVerifier::Report(SimCheck::IrqlMisuse,
                                    Format("a DPC returned at IRQL %u", self.irql));
            self.irql = PASSIVE_LEVEL;
            lock.lock();
            d.running = false;
            s.NotifyLocked(); // KeFlushQueuedDpcs callers
            continue;
        }
        s.BlockOnObjectsLocked(lock, next, d.key, 1);
    }
}

// Lock held.
void EnsureDpcThreadLocked() {
    DpcState& d = State();
    if (d.started)
        return;
    d.started = true;
    Sched().AddParticipantLocked(); // counted before it runs
    std::thread(RunDpcThread).detach();
}

} // namespace

namespace ksim::detail {

void ArmTimerDpcLocked(PKTIMER timer) {
    DpcState& d = State();
    EnsureDpcThreadLocked();
    if (std::find(d.timers.begin(), d.timers.end(), timer) == d.timers.end())
        d.timers.push_back(timer);
    Sched().NotifyObjectLocked(&d);
}

void ForgetTimerDpcLocked(PKTIMER timer) {
    DpcState& d = State();
    d.timers.erase(std::remove(d.timers.begin(), d.timers.end(), timer), d.timers.end());
}

} // namespace ksim::detail

KPLAT_API VOID KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    *dpc = KDPC{};
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

KPLAT_API BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2) {
    Scheduler& s = Sched();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (dpc->DpcData != nullptr)
        return FALSE;
    if (dpc->DeferredRoutine == nullptr) {
        SimVerifier::Report(SimCheck::Unsupported, "KeInsertQueueDpc: DPC not initialised");
        return FALSE;
    }
    EnsureDpcThreadLocked();
    dpc->DpcData = kQueued;
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    State().queue.push_back(dpc);
    s.NotifyObjectLocked(&State());
    return TRUE;
}

KPLAT_API BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    auto& q = State().queue;
    auto it = std::find(q.begin(), q.end(), dpc);
    if (it == q.end())
        return FALSE;
    q.erase(it);
    dpc->DpcData = nullptr;
    return TRUE;
}

KPLAT_API VOID KeFlushQueuedDpcs(VOID) {
    CheckIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
    Scheduler& s = Sched();
    std::unique_lock<std::mutex> lock(s.mutex);
    DpcState& d = State();
    while (!d.queue.empty() || d.running)
        s.BlockLocked(lock, -1);
}
