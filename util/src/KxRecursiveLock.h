// The portable form of KxMutex and KxLock: a re-entrant lock that knows its
// owner, so that an unlock by another thread is refused instead of undefined.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class KxRecursiveLock {
  public:
    void Lock() {
        _mutex.lock();
        Enter();
    }

    bool TryLock() {
        if (!_mutex.try_lock()) {
            return false;
        }
        Enter();
        return true;
    }

    // False, with nothing changed, when the calling thread does not hold it.
    bool Unlock() {
        if (_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
            return false;
        }
        if (--_depth == 0) {
            _owner.store(std::thread::id(), std::memory_order_relaxed);
        }
        _mutex.unlock();
        return true;
    }

  private:
    void Enter() {
        if (_depth++ == 0) {
            _owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
    }

    std::recursive_mutex _mutex;
    // Written only by the holder; another thread reads an id other than its own.
    std::atomic<std::thread::id> _owner{};
    uint32_t _depth = 0; // guarded by _mutex
};
