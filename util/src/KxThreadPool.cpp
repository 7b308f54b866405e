/*
 * Runs functions on threads of their own and tracks them by numeric id. A THREADINFO record is
 * shared by reference count between the pool's table, the running thread and a caller waiting on
 * it, and whoever drops the last reference deletes it. _inner->lock guards the table and the
 * stopping flags, while the thread publishes result, running and done without it. Waiting happens
 * outside the lock, since a thread function may itself call the pool.
 */
#include "kxutil/KxThreadPool.h"

#include <mutex>
#include <new>

#include "KxPoolThread.h"

KxThreadPool::KxThreadPool() : _inner(new Inner) {}

// Waits for no thread: the handles are let go and running threads go on with their own references.
KxThreadPool::~KxThreadPool() {
    std::lock_guard<KxMutex> guard(_inner->lock);
    auto& threads = _inner->threads;
    for (auto* node = threads.First(); node; node = threads.Next(node)) {
        THREADINFO* record = node->value;
        KxReleasePoolThread(record->thread, false);
        record->thread = nullptr;
        ReleaseRecord(record);
    }
}

KxThreadPool* KxThreadPool::Instance() {
    // Created once, safely, and never destroyed: no process-detach path waits.
    static KxThreadPool* pool = new KxThreadPool();
    return pool;
}

void KxThreadPool::ReleaseRecord(THREADINFO* record) {
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete record;
    }
}

// Call with the lock held. 0 is kept out because StartThread returns it for failure.
uint32_t KxThreadPool::TakePoolId() {
    // Ids are not reused; after a wrap, 0 and ids still registered are skipped.
    for (;;) {
        uint32_t id = _inner->nextPoolId++;
        if (id != 0 && !_inner->threads.Find(id)) {
            return id;
        }
    }
}

bool KxThreadPool::CreateThread(THREADINFO* record) {
    return KxStartPoolThread(record, &KxThreadPool::ThreadStartRoutine);
}

uint32_t KxThreadPool::ThreadStartRoutine(THREADINFO* record) {
    // The result is stored before running is cleared, so a reader that sees running at 0 also sees
    // the result. The reference goes last, as the record may be deleted with it.
    record->result.store(record->function(record->arg), std::memory_order_release);
    record->running.store(0, std::memory_order_release);
    record->done.Set();
    ReleaseRecord(record);
    return 0;
}

uint32_t KxThreadPool::StartThread(KxThreadFunction function, void* arg) {
    auto* record = new (std::nothrow) THREADINFO;
    if (!record || !record->done.IsValid()) {
        delete record;
        return 0;
    }
    record->function = function;
    record->arg = arg;
    // One reference for the pool, one for the thread.
    record->references.store(2, std::memory_order_relaxed);

    // Held across the start, so a new thread that calls the pool finds itself registered. The
    // thread may even finish first; the pool's reference keeps the record alive.
    std::lock_guard<KxMutex> guard(_inner->lock);
    if (!CreateThread(record)) {
        delete record;
        return 0;
    }
    record->poolId = TakePoolId();
    _inner->threads.FindOrInsert(record->poolId, record);
    return record->poolId;
}

// Call with the lock held. The caller takes over the thread handle and the pool's reference, and
// has to release both.
THREADINFO* KxThreadPool::Unregister(uint32_t poolId, void** thread) {
    auto* node = _inner->threads.Find(poolId);
    if (!node) {
        return nullptr;
    }
    THREADINFO* record = node->value;
    _inner->threads.RemoveNode(node);
    *thread = record->thread;
    record->thread = nullptr;
    return record;
}

// Sends the thread no signal: it waits for the function to return, then removes the record. A
// second call for the same id during that wait returns at once and leaves result untouched.
void KxThreadPool::StopThread(uint32_t poolId, uint32_t* result) {
    THREADINFO* record = nullptr;
    {
        std::lock_guard<KxMutex> guard(_inner->lock);
        auto* node = _inner->threads.Find(poolId);
        if (!node || node->value->stopping) {
            return;
        }
        record = node->value;
        if (KxIsCallingThread(record)) {
            // A thread cannot wait for itself.
            void* self = nullptr;
            Unregister(poolId, &self);
            KxReleasePoolThread(self, false);
            ReleaseRecord(record);
            return;
        }
        record->stopping = 1;
        // For a running thread this raises the count from 2 to 3, so the record outlives a
        // RemoveThread during the wait.
        record->references.fetch_add(1, std::memory_order_relaxed);
    }

    if (!record->done.Wait()) {
        std::lock_guard<KxMutex> guard(_inner->lock);
        record->stopping = 0;
        ReleaseRecord(record);
        return;
    }
    if (result) {
        *result = record->result.load(std::memory_order_acquire);
    }

    void* thread = nullptr;
    bool registered = false;
    {
        std::lock_guard<KxMutex> guard(_inner->lock);
        // Looked up again because RemoveThread may have taken the record, its handle and the
        // pool's reference while the lock was free.
        auto* node = _inner->threads.Find(poolId);
        if (node && node->value == record) {
            registered = Unregister(poolId, &thread) != nullptr;
        }
    }
    KxReleasePoolThread(thread, true);
    if (registered) {
        ReleaseRecord(record); // the pool's reference
    }
    ReleaseRecord(record); // ours
}

// Does not wait: a running thread is detached and finishes on its own reference.
void KxThreadPool::RemoveThread(uint32_t poolId) {
    void* thread = nullptr;
    THREADINFO* record = nullptr;
    {
        std::lock_guard<KxMutex> guard(_inner->lock);
        record = Unregister(poolId, &thread);
    }
    if (!record) {
        return;
    }
    KxReleasePoolThread(thread, false);
    ReleaseRecord(record);
}

// Leaves the thread registered, so StopThread or RemoveThread is still needed to release its
// handle.
bool KxThreadPool::WaitThread(uint32_t poolId) {
    THREADINFO* record = nullptr;
    {
        std::lock_guard<KxMutex> guard(_inner->lock);
        auto* node = _inner->threads.Find(poolId);
        if (!node) {
            return false;
        }
        record = node->value;
        record->references.fetch_add(1, std::memory_order_relaxed);
    }
    bool waited = record->done.Wait();
    ReleaseRecord(record);
    return waited;
}

bool KxThreadPool::QueryThread(uint32_t poolId, KxThreadState* state) const {
    std::lock_guard<KxMutex> guard(_inner->lock);
    auto* node = _inner->threads.Find(poolId);
    if (!node) {
        return false;
    }
    const THREADINFO* record = node->value;
    state->running = record->running.load(std::memory_order_acquire) != 0;
    state->stopping = record->stopping != 0;
    state->result = record->result.load(std::memory_order_acquire);
    return true;
}

uint32_t KxThreadPool::ThreadCount() const {
    std::lock_guard<KxMutex> guard(_inner->lock);
    return _inner->threads.Count();
}
