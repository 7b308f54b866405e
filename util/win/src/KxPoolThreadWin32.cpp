// Pool threads as Win32 threads. Each holds a reference on the module that
// holds this code, taken before the thread starts, and gives it back only as
// it ends (FreeLibraryAndExitThread): a host's FreeLibrary while pool threads
// run leaves the module mapped until the last of them has left it. Nothing
// here waits for a thread, so no path under the loader lock can hang on one.
#include "KxPoolThread.h"

#include <new>

#include <process.h>
#include <windows.h>

namespace {

struct StartBlock {
    THREADINFO* record;
    KxPoolRoutine routine;
    HMODULE module;
};

unsigned __stdcall PoolThreadEntry(void* arg)
{
    StartBlock start = *static_cast<StartBlock*>(arg);
    delete static_cast<StartBlock*>(arg);
    start.routine(start.record);
    FreeLibraryAndExitThread(start.module, 0);
}

} // namespace

bool KxStartPoolThread(THREADINFO* record, KxPoolRoutine routine)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&PoolThreadEntry), &module)) {
        return false;
    }
    auto* start = new (std::nothrow) StartBlock{record, routine, module};
    if (!start) {
        FreeLibrary(module);
        return false;
    }
    unsigned threadId = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, &PoolThreadEntry, start, 0, &threadId);
    if (thread == 0) {
        delete start;
        FreeLibrary(module);
        return false;
    }
    record->thread = reinterpret_cast<void*>(thread);
    record->threadId = threadId;
    return true;
}

void KxReleasePoolThread(void* thread, bool)
{
    if (thread) {
        CloseHandle(static_cast<HANDLE>(thread));
    }
}

bool KxIsCallingThread(const THREADINFO* record)
{
    return record->threadId == GetCurrentThreadId();
}
