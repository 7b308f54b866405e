// A re-entrant mutual-exclusion lock: the owning thread may lock it again.
#pragma once

#include <memory>
#include <mutex>

class KxMutex {
  public:
    KxMutex();
    KxMutex(const KxMutex&) = delete;
    KxMutex& operator=(const KxMutex&) = delete;
    virtual ~KxMutex();

    // Both do nothing when the mutex could not be created.
    void Lock();
    void Unlock();
    bool IsValid() const { return _mutex != nullptr; }

    // For std::lock_guard and std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    std::unique_ptr<std::recursive_mutex> _mutex;
};
