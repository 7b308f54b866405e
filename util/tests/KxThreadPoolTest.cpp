/*
 * Checks a pool that starts threads under numeric ids and keeps a record of each until it is
 * stopped or removed. Thread functions that block on a gate let the tests hold a thread at a known
 * point while they stop, remove or destroy around it. StopThread waits for the thread and hands
 * over its result, whereas RemoveThread and the pool's destructor do not wait. A record must
 * therefore last until its thread has returned, even when the pool has already let go of it.
 */
#include "kxutil/KxThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A thread function that blocks until released, then returns a value.
struct Gate {
    KxEvent entered;
    KxEvent release;
    KxEvent left; // the function's last touch of the gate
    uint32_t result = 0;
};

uint32_t GatedFunction(void* arg) {
    auto* gate = static_cast<Gate*>(arg);
    gate->entered.Set();
    gate->release.Wait();
    // Read before left is set, because the test may destroy the gate as soon as that event fires.
    uint32_t result = gate->result;
    gate->left.Set();
    return result;
}

uint32_t ReturnSeven(void*) {
    return 7;
}

TEST(KxThreadPool, IdsStartAtOneAndAreNotReused) {
    KxThreadPool pool;
    uint32_t first = pool.StartThread(ReturnSeven, nullptr);
    uint32_t second = pool.StartThread(ReturnSeven, nullptr);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    pool.StopThread(first);
    // Id 1 is free again by now, but numbering carries on at 3.
    EXPECT_EQ(pool.StartThread(ReturnSeven, nullptr), 3u);
    pool.StopThread(second);
    pool.StopThread(3);
    EXPECT_EQ(pool.ThreadCount(), 0u);
}

TEST(KxThreadPool, FinishedThreadLeavesResultAndNotRunning) {
    KxThreadPool pool;
    uint32_t id = pool.StartThread(ReturnSeven, nullptr);
    ASSERT_TRUE(pool.WaitThread(id));
    KxThreadState state{};
    // A finished thread keeps its record, so its result can still be queried until StopThread
    // takes it out.
    ASSERT_TRUE(pool.QueryThread(id, &state));
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.result, 7u);
    uint32_t result = 0;
    pool.StopThread(id, &result);
    EXPECT_EQ(result, 7u);
    EXPECT_FALSE(pool.QueryThread(id, &state));
}

TEST(KxThreadPool, StopOfUnknownIdReturnsAtOnce) {
    KxThreadPool pool;
    pool.StopThread(42);
    pool.RemoveThread(42);
    EXPECT_FALSE(pool.WaitThread(42));
}

TEST(KxThreadPool, SecondConcurrentStopReturnsWithoutWaiting) {
    KxThreadPool pool;
    Gate gate;
    gate.result = 5;
    uint32_t id = pool.StartThread(GatedFunction, &gate);
    gate.entered.Wait();

    uint32_t stopResult = 0;
    std::thread stopper([&] { pool.StopThread(id, &stopResult); });
    KxThreadState state{};
    // Waits until the first stop is visible in the record. Otherwise the call below could be the
    // first one and would block on the gate.
    while (pool.QueryThread(id, &state) && !state.stopping) {
        std::this_thread::yield();
    }
    // The thread is still held at its gate: a waiting stop would never return.
    pool.StopThread(id);
    EXPECT_TRUE(pool.QueryThread(id, &state));
    EXPECT_TRUE(state.running);

    gate.release.Set();
    stopper.join();
    EXPECT_EQ(stopResult, 5u);
    EXPECT_FALSE(pool.QueryThread(id, &state));
}

TEST(KxThreadPool, RemovingRunningThreadDoesNotWaitAndRecordOutlivesIt) {
    KxThreadPool pool;
    Gate gate;
    uint32_t id = pool.StartThread(GatedFunction, &gate);
    gate.entered.Wait();
    pool.RemoveThread(id);
    EXPECT_EQ(pool.ThreadCount(), 0u);
    // The thread still runs and writes its record when it returns.
    gate.release.Set();
    // The gate is declared after the pool and goes first, so the test must not end before the
    // thread has finished with it.
    gate.left.Wait();
}

struct SelfRemoval {
    KxThreadPool* pool;
    std::atomic<uint32_t> id{0};
    KxEvent registered;
    KxEvent removed;
    bool stop; // StopThread on itself rather than RemoveThread
};

uint32_t RemoveSelf(void* arg) {
    auto* self = static_cast<SelfRemoval*>(arg);
    // The id is stored only after StartThread returns, so the thread waits here before using it to
    // name itself.
    self->registered.Wait();
    if (self->stop) {
        self->pool->StopThread(self->id);
    } else {
        self->pool->RemoveThread(self->id);
    }
    self->removed.Set();
    return 3; // written into the record after its removal from the pool
}

TEST(KxThreadPool, ThreadRemovingOrStoppingItselfKeepsItsRecordWhileRunning) {
    for (bool stop : {false, true}) {
        KxThreadPool pool;
        SelfRemoval self{&pool, {0}, {}, {}, stop};
        self.id = pool.StartThread(RemoveSelf, &self);
        ASSERT_NE(self.id, 0u);
        self.registered.Set();
        // Keeps self alive until the thread's last use of it; the thread may still be returning
        // when the pool is destroyed.
        self.removed.Wait();
        EXPECT_EQ(pool.ThreadCount(), 0u);
    }
}

TEST(KxThreadPool, DestructorWaitsForNoThreadAndRunningThreadsFinishAfterIt) {
    // Declared outside the pool's scope, because the thread goes on using the gate after the pool
    // is gone.
    Gate gate;
    gate.result = 9;
    {
        KxThreadPool pool;
        ASSERT_NE(pool.StartThread(GatedFunction, &gate), 0u);
        uint32_t finished = pool.StartThread(ReturnSeven, nullptr);
        ASSERT_TRUE(pool.WaitThread(finished)); // its record goes with the pool
        gate.entered.Wait();
    }
    // The destructor returned while the thread was still held at its gate.
    EXPECT_FALSE(gate.left.IsSet());
    gate.release.Set();
    EXPECT_TRUE(gate.left.Wait());
}

class FailingPool : public KxThreadPool {
  protected:
    // Stands in for a system that cannot create a thread; StartThread must then return 0 and keep
    // no record.
    bool CreateThread(THREADINFO*) override { return false; }
};

TEST(KxThreadPool, CreationFailureYieldsZeroAndRegistersNothing) {
    FailingPool pool;
    EXPECT_EQ(pool.StartThread(ReturnSeven, nullptr), 0u);
    EXPECT_EQ(pool.ThreadCount(), 0u);
}

TEST(KxThreadPool, InstanceIsOnePerModule) {
    KxThreadPool* first = nullptr;
    // Both threads may ask for the instance at the same moment and must still get the same one.
    std::thread other([&] { first = KxThreadPool::Instance(); });
    KxThreadPool* second = KxThreadPool::Instance();
    other.join();
    EXPECT_EQ(first, second);
    uint32_t id = second->StartThread(ReturnSeven, nullptr);
    // The instance is shared by the whole module, so no particular id can be expected.
    ASSERT_NE(id, 0u);
    second->StopThread(id);
}

} // namespace
