#include <cstdint>

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using StartThreads = uint32_t (*)(HANDLE release, HANDLE unloaded, uint32_t count);

constexpr wchar_t kDll[] = L"kx_pool_unload_test_dll.dll";
// Only so that a broken build fails instead of hanging; nothing is timed.
constexpr DWORD kHangGuardMs = 120000;

struct Events {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE unloaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Events()
    {
        CloseHandle(release);
        CloseHandle(unloaded);
    }
};

// Loads the DLL and has it start count pool threads; null (with the test
// failed) when that does not work out.
HMODULE LoadAndStartThreads(const Events& events, uint32_t count)
{
    HMODULE dll = LoadLibraryW(kDll);
    if (!dll) {
        ADD_FAILURE() << "LoadLibraryW: " << GetLastError();
        return nullptr;
    }
    auto start = reinterpret_cast<StartThreads>(reinterpret_cast<void*>(GetProcAddress(dll, "KxTestStartPoolThreads")));
    uint32_t started = start ? start(events.release, events.unloaded, count) : 0;
    if (started != count) {
        ADD_FAILURE() << "started " << started << " of " << count << " threads";
    }
    return dll;
}

// The host frees the DLL while its pool threads run its code: the DLL stays
// mapped until the last of them has left, then goes, and the host goes on
// (and loads it again).
TEST(PoolUnload, FreeLibraryWhilePoolThreadsRunUnloadsWhenTheLastHasLeft)
{
    for (int round = 0; round < 3; ++round) {
        Events events;
        HMODULE dll = LoadAndStartThreads(events, 8);
        ASSERT_NE(dll, nullptr);

        EXPECT_TRUE(FreeLibrary(dll));
        EXPECT_EQ(WaitForSingleObject(events.unloaded, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << round;
        EXPECT_EQ(GetModuleHandleW(kDll), dll) << round;

        SetEvent(events.release);
        ASSERT_EQ(WaitForSingleObject(events.unloaded, kHangGuardMs), WAIT_OBJECT_0) << round;
    }
}

// Threads released before the FreeLibrary give their references back as they
// end: the DLL goes once the last has ended, whichever comes first.
TEST(PoolUnload, ThreadsEndingAroundTheFreeLibraryLetTheDllGo)
{
    Events events;
    SetEvent(events.release);
    HMODULE dll = LoadAndStartThreads(events, 8);
    ASSERT_NE(dll, nullptr);
    EXPECT_TRUE(FreeLibrary(dll));
    ASSERT_EQ(WaitForSingleObject(events.unloaded, kHangGuardMs), WAIT_OBJECT_0);
}

} // namespace
