// Timers for the ASIO driver's tests: a manual one fired by the test, and a
// threaded one that ticks on its own thread like the multimedia timer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AsioPorts.h"

class ManualAsioTimer : public AsioTimerPort {
  public:
    bool capsFail = false;
    bool beginFails = false;
    bool startFails = false;
    uint32_t minPeriod = 1;
    uint32_t maxPeriod = 1000000;

    bool GetCaps(uint32_t* minimum, uint32_t* maximum) override;
    bool BeginPeriod(uint32_t period) override;
    void EndPeriod(uint32_t period) override;
    uint32_t StartPeriodic(uint32_t period, AsioTimerProc proc, void* context) override;
    void Kill(uint32_t id) override;

    // Runs one tick of every live timer; false when none lives.
    bool Fire();
    size_t LiveTimers() const { return _timers.size(); }
    uint32_t LastPeriod() const { return _lastPeriod; }
    // Periods begun and not ended.
    int BegunPeriods() const { return _begun; }
    uint32_t StartedTimers() const { return _nextId - 1; }

  private:
    struct Entry {
        AsioTimerProc proc;
        void* context;
    };
    std::map<uint32_t, Entry> _timers;
    uint32_t _nextId = 1;
    uint32_t _lastPeriod = 0;
    int _begun = 0;
};

class ThreadedAsioTimer : public AsioTimerPort {
  public:
    ~ThreadedAsioTimer() override;

    bool GetCaps(uint32_t* minimum, uint32_t* maximum) override;
    bool BeginPeriod(uint32_t period) override { return true; }
    void EndPeriod(uint32_t period) override {}
    uint32_t StartPeriodic(uint32_t period, AsioTimerProc proc, void* context) override;
    void Kill(uint32_t id) override;

  private:
    struct Timer {
        std::thread thread;
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;
    };
    std::mutex _lock;
    std::map<uint32_t, std::shared_ptr<Timer>> _timers;
    std::vector<std::shared_ptr<Timer>> _finished; // killed from their own thread
    uint32_t _nextId = 1;
};
