// System threads, their handles and thread objects, and the harness's worker threads.
#include <map>

#include "SimInternal.h"
#include "SystemThreadObject.h"
#include "ksim/Faults.h"
#include "ksim/Threads.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

struct ThreadExit {
    NTSTATUS status;
};

struct ThreadTable {
    std::mutex mutex;
    std::map<uintptr_t, _KTHREAD*> handles;
    uintptr_t nextHandle = 0x1004;
    size_t running = 0;
    size_t objects = 0;
    size_t references = 0; // taken by ObReferenceObjectByHandle, not yet dropped
};

ThreadTable& Table() {
    static ThreadTable* table = new ThreadTable;
    return *table;
}

void EndThreadLocked(_KTHREAD* thread, NTSTATUS status) {
    thread->exitStatus = status;
    thread->Header.SignalState = 1;
}

} // namespace

namespace {
POBJECT_TYPE g_threadType = reinterpret_cast<POBJECT_TYPE>(&g_threadType);
} // namespace

POBJECT_TYPE* PsThreadType = &g_threadType;

namespace ksim::detail {

void ReleaseThreadObject(_KTHREAD* thread) {
    if (thread->references.fetch_sub(1) != 1)
        return;
    if (thread->thread.joinable()) {
        if (thread->thread.get_id() == std::this_thread::get_id())
            thread->thread.detach();
        else
            thread->thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        --Table().objects;
    }
    delete thread;
}

} // namespace ksim::detail

KPLAT_API NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE,
                                        PCLIENT_ID, PKSTART_ROUTINE startRoutine,
                                        PVOID startContext) {
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread"))
        return STATUS_INVALID_DEVICE_STATE;
    if (SimFaults::ShouldFail("PsCreateSystemThread"))
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* thread = new _KTHREAD;
    thread->Header.Type = kTypeThread;
    thread->Header.SignalState = 0;
    thread->references = 2; // the handle and the running thread
    uintptr_t handle;
    {
        ThreadTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        handle = t.nextHandle;
        t.nextHandle += 4;
        t.handles[handle] = thread;
        ++t.running;
        ++t.objects;
    }
    {
        // Counted before it starts, so that simulated time cannot jump in between.
        std::lock_guard<std::mutex> lock(Sched().mutex);
        Sched().AddParticipantLocked();
    }
    thread->thread = std::thread([thread, startRoutine, startContext] {
        ThreadState& self = Self();
        self.participantDepth = 1;
        self.systemThread = static_cast<SystemThreadObject*>(thread);
        NTSTATUS status = STATUS_SUCCESS;
        try {
            startRoutine(startContext);
        } catch (const ThreadExit& exit) {
            status = exit.status;
        }
        if (self.irql != PASSIVE_LEVEL)
            SimVerifier::Report(SimCheck::IrqlMisuse,
                                Format("system thread ended at IRQL %u", self.irql));
        {
            std::lock_guard<std::mutex> lock(Table().mutex);
            --Table().running;
        }
        {
            std::lock_guard<std::mutex> lock(Sched().mutex);
            EndThreadLocked(thread, status);
            self.participantDepth = 0;
            self.systemThread = nullptr;
            Sched().RemoveParticipantLocked();
        }
        ReleaseThreadObject(thread);
    });
    *threadHandle = reinterpret_cast<HANDLE>(handle);
    return STATUS_SUCCESS;
}

KPLAT_API void PsTerminateSystemThread(NTSTATUS exitStatus) {
    if (!Self().systemThread) {
        SimVerifier::Report(SimCheck::Unsupported,
                            "PsTerminateSystemThread outside a system thread");
        abort();
    }
    throw ThreadExit{exitStatus};
}

KPLAT_API NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE,
                                             KPROCESSOR_MODE, PVOID* object, PVOID) {
    if (SimFaults::ShouldFail("ObReferenceObjectByHandle")) {
        *object = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ThreadTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.handles.end()) {
        *object = nullptr;
        return STATUS_INVALID_HANDLE;
    }
    it->second->references.fetch_add(1);
    ++t.references;
    *object = it->second;
    return STATUS_SUCCESS;
}

KPLAT_API LONG_PTR ObfDereferenceObject(PVOID object) {
    auto* thread = static_cast<_KTHREAD*>(object);
    if (!thread || thread->Header.Type != kTypeThread) {
        SimVerifier::Report(SimCheck::InvalidHandle, "ObDereferenceObject of an unknown object");
        return 0;
    }
    long left = thread->references.load() - 1;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        --Table().references;
    }
    ReleaseThreadObject(thread);
    return left;
}

KPLAT_API NTSTATUS ZwClose(HANDLE handle) {
    _KTHREAD* thread;
    {
        ThreadTable& t = Table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.handles.end()) {
            SimVerifier::Report(SimCheck::InvalidHandle,
                                Format("ZwClose of unknown handle %p", handle));
            return STATUS_INVALID_HANDLE;
        }
        thread = it->second;
        t.handles.erase(it);
    }
    ReleaseThreadObject(thread);
    return STATUS_SUCCESS;
}

KPLAT_API HANDLE PsGetCurrentThreadId(void) {
    return reinterpret_cast<HANDLE>(Self().token * 4);
}

KPLAT_API PKTHREAD KeGetCurrentThread(void) { return Self().systemThread; }

namespace ksim {

size_t SimThreads::RunningSystemThreads() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    return Table().running;
}

size_t SimThreads::LiveThreadObjects() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    return Table().objects;
}

bool SimThreads::CheckNoLeaks(const char* when) {
    size_t running = RunningSystemThreads();
    size_t handles, references;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        handles = Table().handles.size();
        references = Table().references;
    }
    if (running)
        SimVerifier::Report(SimCheck::ThreadLeak,
                            Format("%s: %zu system threads still running", when, running));
    if (handles)
        SimVerifier::Report(SimCheck::ThreadLeak,
                            Format("%s: %zu thread handles never closed", when, handles));
    if (references)
        SimVerifier::Report(SimCheck::ThreadLeak,
                            Format("%s: %zu thread object references never dropped", when,
                                   references));
    return running == 0 && handles == 0 && references == 0;
}

struct SimWorker::State {
    std::thread thread;
    bool finished = false; // under the dispatcher lock
};

SimWorker::SimWorker(std::function<void()> fn) : state_(std::make_shared<State>()) {
    {
        std::lock_guard<std::mutex> lock(Sched().mutex);
        Sched().AddParticipantLocked();
    }
    auto state = state_;
    state_->thread = std::thread([state, fn = std::move(fn)] {
        ThreadState& self = Self();
        self.participantDepth = 1;
        fn();
        std::lock_guard<std::mutex> lock(Sched().mutex);
        state->finished = true;
        self.participantDepth = 0;
        Sched().RemoveParticipantLocked();
    });
}

SimWorker::~SimWorker() { Join(); }

void SimWorker::Join() {
    if (!state_->thread.joinable())
        return;
    {
        Scheduler& s = Sched();
        std::unique_lock<std::mutex> lock(s.mutex);
        while (!state_->finished)
            s.BlockLocked(lock, -1);
    }
    state_->thread.join();
}

bool SimWorker::Finished() const {
    std::lock_guard<std::mutex> lock(Sched().mutex);
    return state_->finished;
}

} // namespace ksim
