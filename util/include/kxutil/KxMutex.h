// A re-entrant mutual-exclusion lock: the owning thread may lock it again, and
// unlocks it as often as it locked it. On Windows it is a Win32 mutex object:
// when its owner ends without unlocking it, the next waiter gets it.
#pragma once

#include <memory>
#include <mutex>

class KxMutex {
  public:
    KxMutex();
    KxMutex(const KxMutex&) = delete;
    KxMutex& operator=(const KxMutex&) = delete;
    virtual ~KxMutex();

    // Waits until the calling thread holds the mutex; true then. All three do
    // nothing and fail when the mutex could not be created.
    bool Lock();
    // Takes the mutex only when that needs no wait.
    bool TryLock();
    // False, with nothing changed, when the calling thread does not hold it.
    bool Unlock();
    bool IsValid() const { return _state != nullptr; }

    // For std::lock_guard and std::unique_lock.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

  private:
    struct State; // per platform
    std::unique_ptr<State> _state;
};
