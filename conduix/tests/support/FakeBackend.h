// A backend library made of plain functions over one shared state: it counts
// the calls it gets and answers what the test sets.
#pragma once

#include <atomic>
#include <kx/KxConduixApi.h>

struct FakeBackendState {
    std::atomic<int> inits{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> enables{0};
    std::atomic<int> messages{0};
    std::atomic<int> surprises{0};
    std::atomic<int> live{0}; // Init minus Cleanup
    std::atomic<ConduixStatus> initResult{0};
    std::atomic<ConduixStatus> enableResult{0};
    std::atomic<uint32_t> appId{40};
    // Optional: called inside Init (a slow open) and inside Message.
    void (*onInit)() = nullptr;
    void (*onMessage)() = nullptr;
    void Reset();
};

FakeBackendState& FakeBackend();
const ConduixBackendApi& FakeBackendApi();
