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

struct ThreadHandle {
    _KTHREAD* thread;
    uint32_t processId; // the process whose handle table holds it (system: a kernel handle)
};

struct ThreadTable {
    std::mutex mutex;
    std::map<uintptr_t, ThreadHandle> handles;
    uintptr_t nextHandle = 0x1004;
    size_t running = 0;
    size_t objects = 0;
    size_t references = 0; // taken by ObReferenceObjectByHandle, not yet dropped
};

ThreadTable& Table() {
    static ThreadTable* table = new ThreadTable;
    return *table;
}

// A user-mode handle is valid only in its own process.
bool HandleUsableHere(const ThreadHandle& h, const char* function) {
    if (h.processId == kSystemProcessId || h.processId == SimProcess::CurrentId())
        return true;
    SimVerifier::Report(SimCheck::UserHandleInKernel,
                        Format("%s in process %u of a handle that belongs to process %u", function,
                               SimProcess::CurrentId(), h.processId));
    return false;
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

KPLAT_API NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG,
                                        POBJECT_ATTRIBUTES objectAttributes, HANDLE, PCLIENT_ID,
                                        PKSTART_ROUTINE startRoutine, PVOID startContext) {
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread"))
        return STATUS_INVALID_DEVICE_STATE;
    bool kernelHandle = objectAttributes && (objectAttributes->Attributes & OBJ_KERNEL_HANDLE);
    uint32_t handleProcess = kernelHandle ? kSystemProcessId : SimProcess::CurrentId();
    if (handleProcess != kSystemProcessId)
        SimVerifier::Report(SimCheck::UserHandleInKernel,
                            Format("PsCreateSystemThread in user process %u without "
                                   "OBJ_KERNEL_HANDLE: the thread handle lands in that process's "
                                   "handle table, where the application can close or use it",
                                   handleProcess));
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
        t.handles[handle] = ThreadHandle{thread, handleProcess};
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
        self.startContext = startContext;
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
    CheckIrqlAtMost(PASSIVE_LEVEL, "PsTerminateSystemThread");
    if (!Self().systemThread) {
        SimVerifier::Report(SimCheck::Unsupported,
                            "PsTerminateSystemThread outside a system thread");
        abort();
    }
    throw ThreadExit{exitStatus};
}

KPLAT_API NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE,
                                             KPROCESSOR_MODE, PVOID* object, PVOID) {
    if (!CheckIrqlAtMost(APC_LEVEL, "ObReferenceObjectByHandle")) {
        *object = nullptr;
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (SimFaults::ShouldFail("ObReferenceObjectByHandle")) {
        *object = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ThreadTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.handles.end() || !HandleUsableHere(it->second, "ObReferenceObjectByHandle")) {
        *object = nullptr;
        return STATUS_INVALID_HANDLE;
    }
    it->second.thread->references.fetch_add(1);
    ++t.references;
    *object = it->second.thread;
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
    if (!CheckIrqlAtMost(PASSIVE_LEVEL, "ZwClose"))
        return STATUS_INVALID_DEVICE_STATE;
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
        if (!HandleUsableHere(it->second, "ZwClose"))
            return STATUS_INVALID_HANDLE;
        thread = it->second.thread;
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
