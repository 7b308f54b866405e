// The registry of a module's worker threads: every thread gets a pool id from
// 1 up (never reused), its owner can wait for it, and its record is freed
// safely whichever of the owner and the thread lets go of it last.
//
// Teardown never hangs on a thread: RemoveThread and the destructor do not
// wait, and a removed thread that is still running keeps its record until its
// function returns. StopThread waits for the function only, so a module's
// process-detach path (which must not wait for threads) uses RemoveThread
// only, after making its thread functions return.
//
// On Windows every pool thread holds a reference on the module that contains
// the pool (the DLL or program the library is linked into) from before it
// starts until it has ended: a FreeLibrary while pool threads run, or while a
// removed thread is still leaving, unloads the module only once the last of
// them is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "kxutil/KxDictionary.h"
#include "kxutil/KxEvent.h"
#include "kxutil/KxMutex.h"

using KxThreadFunction = uint32_t (*)(void* arg);

// The record of one pooled thread. Shared by the pool and the running thread:
// the last of the two to let go frees it.
struct THREADINFO {
    void* thread = nullptr; // the system thread (a HANDLE on Windows); guarded by the pool's lock
    uint32_t threadId = 0;  // the system thread id on Windows, 0 elsewhere
    uint32_t poolId = 0;
    KxThreadFunction function = nullptr;
    void* arg = nullptr;
    KxEvent done;                    // set when the function has returned
    std::atomic<uint32_t> result{0}; // the function's result
    std::atomic<uint8_t> running{1}; // 1 from start until the function has returned
    uint8_t stopping = 0;            // 1 while a stop waits; guarded by the pool's lock
    std::atomic<uint32_t> references{1};
};

// What an owner may read of a registered thread.
struct KxThreadState {
    bool running;
    bool stopping;
    uint32_t result; // meaningful once running is false
};

class KxThreadPool {
  public:
    KxThreadPool();
    KxThreadPool(const KxThreadPool&) = delete;
    KxThreadPool& operator=(const KxThreadPool&) = delete;
    // Waits for nothing: every thread is let go of; running threads keep their
    // records until they end.
    virtual ~KxThreadPool();

    // The module's pool, created on first use and kept until the process ends.
    static KxThreadPool* Instance();

    // Starts function(arg) on a new thread; its pool id, or 0 when no thread
    // could be started (nothing is registered then).
    uint32_t StartThread(KxThreadFunction function, void* arg);

    // Waits until the thread's function has returned, then removes it; writes
    // the function's result when asked. On Windows the thread may still be
    // leaving (the portable form waits for that too). The caller first makes
    // the function return. An unknown id, or one that another stop is already
    // waiting for, returns at once. A thread stopping itself is removed
    // without waiting.
    void StopThread(uint32_t poolId, uint32_t* result = nullptr);

    // Removes the thread without waiting; a running thread is let go of and
    // frees its record when its function returns.
    void RemoveThread(uint32_t poolId);

    // Waits until the thread's function has returned, leaving it registered;
    // false for an unknown id.
    bool WaitThread(uint32_t poolId);

    // False for an unknown id.
    bool QueryThread(uint32_t poolId, KxThreadState* state) const;

    // Threads registered.
    uint32_t ThreadCount() const;

  protected:
    // Starts the system thread of record, running ThreadStartRoutine(record),
    // and stores it in record->thread and record->threadId; false when it
    // cannot be started.
    virtual bool CreateThread(THREADINFO* record);

    // The entry point of every pooled thread.
    static uint32_t ThreadStartRoutine(THREADINFO* record);

  private:
    struct Inner {
        KxMutex lock;
        KxDictionary<unsigned, THREADINFO*> threads;
        uint32_t nextPoolId = 1;
    };

    static void ReleaseRecord(THREADINFO* record);
    uint32_t TakePoolId();
    // Unregisters the record of poolId and hands over its thread handle; null
    // when the id is not registered. Called with the lock held.
    THREADINFO* Unregister(uint32_t poolId, void** thread);

    std::unique_ptr<Inner> _inner;
};
