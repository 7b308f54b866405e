// Threads of the simulation: helpers for the harness and tests, and leak checks.
#pragma once

#include <functional>
#include <memory>

namespace ksim {

class SimThreads {
public:
    // System threads created by PsCreateSystemThread that have not yet ended.
    static size_t RunningSystemThreads();
    // Thread objects (ended or not) still referenced by the driver.
    static size_t LiveThreadObjects();
    static bool CheckNoLeaks(const char* when);
};

// A participant thread running fn at PASSIVE_LEVEL in the system process, joined at
// destruction (or by Join).
class SimWorker {
public:
    explicit SimWorker(std::function<void()> fn);
    ~SimWorker();
    SimWorker(const SimWorker&) = delete;
    SimWorker& operator=(const SimWorker&) = delete;
    void Join();
    bool Finished() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace ksim
