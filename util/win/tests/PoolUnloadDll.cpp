// A DLL that starts pool threads for the unload test: each thread runs code
// of this DLL until the host releases it. Some stay registered, some are
// removed by the starter, some remove or stop themselves.
#include <cstdint>

#include <windows.h>

#include "kxutil/KxThreadPool.h"

namespace {

HANDLE g_release = nullptr;
HANDLE g_unloaded = nullptr;

enum class Ending : uint32_t { StaysRegistered, RemovedByStarter, RemovesItself, StopsItself };

struct Job {
    Ending ending;
    uint32_t poolId;
    HANDLE registered; // set once poolId is written
};

uint32_t Run(void* arg)
{
    auto* job = static_cast<Job*>(arg);
    WaitForSingleObject(job->registered, INFINITE);
    if (job->ending == Ending::RemovesItself) {
        KxThreadPool::Instance()->RemoveThread(job->poolId);
    } else if (job->ending == Ending::StopsItself) {
        KxThreadPool::Instance()->StopThread(job->poolId);
    }
    CloseHandle(job->registered);
    delete job;
    WaitForSingleObject(g_release, INFINITE);
    return 1;
}

} // namespace

// Starts count threads that wait for release; unloaded is set when the DLL is
// unloaded. The number of threads started.
extern "C" __declspec(dllexport) uint32_t KxTestStartPoolThreads(HANDLE release, HANDLE unloaded, uint32_t count)
{
    g_release = release;
    g_unloaded = unloaded;
    uint32_t started = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto* job = new Job{static_cast<Ending>(i % 4), 0, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        uint32_t id = KxThreadPool::Instance()->StartThread(Run, job);
        if (id == 0) {
            CloseHandle(job->registered);
            delete job;
            continue;
        }
        ++started;
        Ending ending = job->ending;
        job->poolId = id;
        SetEvent(job->registered); // the job belongs to the thread from here on
        if (ending == Ending::RemovedByStarter) {
            KxThreadPool::Instance()->RemoveThread(id);
        }
    }
    return started;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr && g_unloaded) {
        SetEvent(g_unloaded);
    }
    return TRUE;
}
