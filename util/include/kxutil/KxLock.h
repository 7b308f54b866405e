// A re-entrant lock for short sections, like KxMutex but meant for the
// global guards of a library (device lists, singletons).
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
    void Unlock();

    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    std::unique_ptr<std::recursive_mutex> _section;
};
