// Pool threads in the portable form: std::thread.
#include "KxPoolThread.h"

#include <new>
#include <system_error>
#include <thread>

bool KxStartPoolThread(THREADINFO* record, KxPoolRoutine routine) {
    // Allocated empty before the start, so a lack of memory shows while no thread is running yet.
    // On success the record carries it until KxReleasePoolThread deletes it.
    auto* thread = new (std::nothrow) std::thread;
    if (!thread) {
        return false;
    }
    try {
        *thread = std::thread(routine, record);
    } catch (const std::system_error&) {
        delete thread;
        return false;
    }
    record->thread = thread;
    return true;
}

void KxReleasePoolThread(void* handle, bool finished) {
    auto* thread = static_cast<std::thread*>(handle);
    if (!thread) {
        return;
    }
    // Destroying a joinable std::thread ends the program, so it is joined or detached first. A
    // thread releasing itself is detached, since it cannot join itself.
    if (thread->joinable()) {
        if (finished && thread->get_id() != std::this_thread::get_id()) {
            thread->join();
        } else {
            thread->detach();
        }
    }
    delete thread;
}

bool KxIsCallingThread(const THREADINFO* record) {
    const auto* thread = static_cast<const std::thread*>(record->thread);
    return thread && thread->get_id() == std::this_thread::get_id();
}
