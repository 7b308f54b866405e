// Ordering hooks on event operations.
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "SimInternal.h"
#include "ksim/EventHooks.h"

namespace ksim {
namespace {

struct ClearHook {
    const void* startContext;
    std::function<void()> fn;
};

struct HookState {
    std::mutex mutex;
    std::vector<ClearHook> hooks;
    std::atomic<bool> armed{false}; // any hook waiting: the fast path skips the mutex
};

HookState& Hooks() {
    static HookState state;
    return state;
}

} // namespace

void SimEventHooks::AfterNextClear(const void* startContext, std::function<void()> fn) {
    HookState& s = Hooks();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hooks.push_back(ClearHook{startContext, std::move(fn)});
    s.armed.store(true);
}

void SimEventHooks::Reset() {
    HookState& s = Hooks();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hooks.clear();
    s.armed.store(false);
}

void SimEventHooks::RunAfterClear() {
    HookState& s = Hooks();
    if (!s.armed.load())
        return;
    const void* startContext = detail::Self().startContext;
    if (startContext == nullptr)
        return;
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto it = s.hooks.begin(); it != s.hooks.end(); ++it) {
            if (it->startContext == startContext) {
                fn = std::move(it->fn);
                s.hooks.erase(it);
                break;
            }
        }
        s.armed.store(!s.hooks.empty());
    }
    if (fn)
        fn();
}

} // namespace ksim
