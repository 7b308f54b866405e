// A re-entrant lock for short sections, like KxMutex but meant for the
// global guards of a library (device lists, singletons). On Windows it is a
// critical section.
#pragma once

#include <memory>
#include <mutex>

class KxLock {
  public:
    KxLock();
    KxLock(const KxLock&) = delete;
    KxLock& operator=(const KxLock&) = delete;
    virtual ~KxLock();

    void Lock();
    // Takes the lock only when that needs no wait.
    bool TryLock();
    // False, with nothing changed, when the calling thread does not hold it.
    bool Unlock();

    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

  private:
    struct State; // per platform
    std::unique_ptr<State> _state;
};
