/*
 * Provides two periodic timers behind one port: one ticks only when the test calls Fire, on the
 * calling thread, and the other gives each timer a thread of its own. Both map an id to a
 * procedure and its context, and Kill removes the id. The manual timer has no lock, so one thread
 * must drive it; the threaded one guards its maps with _lock and each timer's stop flag with that
 * timer's own lock.
 */
#include "AsioTestTimers.h"

#include <chrono>

bool ManualAsioTimer::GetCaps(uint32_t* minimum, uint32_t* maximum) {
    if (capsFail) {
        return false;
    }
    *minimum = minPeriod;
    *maximum = maxPeriod;
    return true;
}

bool ManualAsioTimer::BeginPeriod(uint32_t period) {
    if (beginFails) {
        return false;
    }
    ++_begun;
    return true;
}

void ManualAsioTimer::EndPeriod(uint32_t period) {
    --_begun;
}

uint32_t ManualAsioTimer::StartPeriodic(uint32_t period, AsioTimerProc proc, void* context) {
    if (startFails) {
        // Zero means failure, which is why ids count up from 1.
        return 0;
    }
    _lastPeriod = period;
    uint32_t id = _nextId++;
    _timers[id] = Entry{proc, context};
    return id;
}

void ManualAsioTimer::Kill(uint32_t id) {
    _timers.erase(id);
}

bool ManualAsioTimer::Fire() {
    if (_timers.empty()) {
        return false;
    }
    // The ids are copied because a tick may start or kill timers. One killed by an earlier tick is
    // skipped below, and one started now waits for the next Fire.
    std::vector<uint32_t> ids;
    for (const auto& [id, entry] : _timers) {
        ids.push_back(id);
    }
    for (uint32_t id : ids) {
        auto it = _timers.find(id);
        if (it != _timers.end()) {
            // A copy, since the procedure may kill its own id and erase the map entry.
            Entry entry = it->second;
            entry.proc(entry.context);
        }
    }
    return true;
}

ThreadedAsioTimer::~ThreadedAsioTimer() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> guard(_lock);
        for (const auto& [id, timer] : _timers) {
            ids.push_back(id);
        }
    }
    // Called without _lock, because Kill takes that mutex itself.
    for (uint32_t id : ids) {
        Kill(id);
    }
    for (auto& timer : _finished) {
        if (timer->thread.joinable()) {
            timer->thread.join();
        }
    }
}

bool ThreadedAsioTimer::GetCaps(uint32_t* minimum, uint32_t* maximum) {
    *minimum = 1;
    *maximum = 1000000;
    return true;
}

uint32_t ThreadedAsioTimer::StartPeriodic(uint32_t period, AsioTimerProc proc, void* context) {
    auto timer = std::make_shared<Timer>();
    Timer* t = timer.get();
    // Held until the thread member is assigned, so a Kill from the very first tick can't find the
    // timer before its thread is stored.
    std::lock_guard<std::mutex> guard(_lock);
    uint32_t id = _nextId++;
    _timers[id] = timer;
    timer->thread = std::thread([t, period, proc, context] {
        std::unique_lock<std::mutex> hold(t->lock);
        while (!t->stop) {
            // Pacing only: the tick runs whether the wait ended early or not.
            t->wake.wait_for(hold, std::chrono::milliseconds(period));
            if (t->stop) {
                break;
            }
            // Released during the tick so that Kill can set stop meanwhile, even from inside the
            // procedure.
            hold.unlock();
            proc(context);
            hold.lock();
        }
    });
    return id;
}

void ThreadedAsioTimer::Kill(uint32_t id) {
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto it = _timers.find(id);
        if (it == _timers.end()) {
            return;
        }
        timer = it->second;
        _timers.erase(it);
    }
    {
        std::lock_guard<std::mutex> hold(timer->lock);
        timer->stop = true;
    }
    timer->wake.notify_all();
    if (timer->thread.get_id() == std::this_thread::get_id()) {
        // Killed from its own tick: it ends after the tick; joined later.
        std::lock_guard<std::mutex> guard(_lock);
        _finished.push_back(timer);
        return;
    }
    // Once this returns no tick is running or will follow, so the caller must not hold a lock that
    // the tick needs.
    timer->thread.join();
}
