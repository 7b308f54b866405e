// The Win32 ports of the ASIO driver: the multimedia timer killed
// synchronously, the registry's DWORD values, the library loaded by full path,
// dump files.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "AsioWin32Ports.h"
#include "WinePrefixSupport.h"

namespace {

// Shared state between a test and the timer's callback. StartPeriodic gets Tick with a pointer to
// this object as context, so the object must outlive its timer. The test sleeps in AwaitTicks
// until enough ticks are counted, and the flags record whether a tick began after the kill was
// marked.
struct TickCounter {
    AsioTimerPort* timer = nullptr;
    std::atomic<uint32_t> id{0};
    std::atomic<int> ticks{0};
    std::atomic<bool> killed{false};
    std::atomic<bool> tickAfterKill{false};
    bool killInside = false;
    std::mutex lock;
    std::condition_variable ticked;

    // The kill check comes first, so the tick that kills the timer itself does not count as a late
    // one. With killInside set, two ticks pass normally; the third finds ticks at 2, kills the
    // timer, then still raises the count to 3.
    static void Tick(void* context) {
        auto* self = static_cast<TickCounter*>(context);
        if (self->killed.load()) {
            self->tickAfterKill.store(true);
        }
        if (self->killInside && self->ticks.load() == 2) {
            self->timer->Kill(self->id.load());
            self->killed.store(true);
        }
        {
            // The count is atomic, yet it is raised under the lock: otherwise a tick could land
            // between the waiter's look at the count and its sleep, and that wake-up would be
            // lost.
            std::lock_guard<std::mutex> guard(self->lock);
            self->ticks.fetch_add(1);
        }
        self->ticked.notify_all();
    }
    // Waits without a time limit, so a timer that does not tick hangs the test rather than failing
    // it. It returns at n ticks or more, since further ticks may arrive before the waiter wakes.
    void AwaitTicks(int n) {
        std::unique_lock<std::mutex> guard(lock);
        ticked.wait(guard, [&] { return ticks.load() >= n; });
    }
};

TEST(AsioWin32Ports, TheTimerTicksUntilKilledAndNotAfter) {
    AsioDriverPorts ports = Win32AsioPorts();
    uint32_t minimum = 0, maximum = 0;
    ASSERT_TRUE(ports.timer->GetCaps(&minimum, &maximum));
    EXPECT_GE(minimum, 1u);
    EXPECT_GE(maximum, minimum);
    ASSERT_TRUE(ports.timer->BeginPeriod(1));
    TickCounter counter;
    counter.timer = ports.timer;
    counter.id = ports.timer->StartPeriodic(1, &TickCounter::Tick, &counter);
    ASSERT_NE(counter.id.load(), 0u);
    counter.AwaitTicks(3);
    ports.timer->Kill(counter.id);
    // Set only once Kill has returned. A tick still running while Kill waits is legitimate and
    // must not be reported as late.
    counter.killed.store(true);
    // Taken after the kill and compared at the end. It may exceed 3, because ticks can arrive
    // between the wake-up and Kill.
    const int ticks = counter.ticks.load();
    // A tick that was due has had its chance: a new timer ticks meanwhile.
    TickCounter other;
    other.id = ports.timer->StartPeriodic(1, &TickCounter::Tick, &other);
    other.AwaitTicks(5);
    ports.timer->Kill(other.id);
    // Pairs with BeginPeriod(1) above; Windows expects the same period in both calls.
    ports.timer->EndPeriod(1);
    EXPECT_EQ(counter.ticks.load(), ticks);
    EXPECT_FALSE(counter.tickAfterKill.load());
}

TEST(AsioWin32Ports, ATimerKilledFromItsOwnTickStops) {
    AsioDriverPorts ports = Win32AsioPorts();
    TickCounter counter;
    counter.timer = ports.timer;
    counter.killInside = true;
    counter.id = ports.timer->StartPeriodic(1, &TickCounter::Tick, &counter);
    ASSERT_NE(counter.id.load(), 0u);
    counter.AwaitTicks(3);
    TickCounter other;
    other.id = ports.timer->StartPeriodic(1, &TickCounter::Tick, &other);
    other.AwaitTicks(5);
    ports.timer->Kill(other.id);
    // Exactly 3: the killing tick finishes its own count, and a fourth would show that a kill from
    // inside the callback did not hold.
    EXPECT_EQ(counter.ticks.load(), 3);
    EXPECT_FALSE(counter.tickAfterKill.load());
}

TEST(AsioWin32Ports, ClocksMove) {
    AsioDriverPorts ports = Win32AsioPorts();
    EXPECT_GT(ports.clock->PerformanceFrequency(), 0u);
    const uint64_t a = ports.clock->PerformanceCounter();
    // Greater or equal, because two reads close together may return the same count.
    EXPECT_GE(ports.clock->PerformanceCounter(), a);
    EXPECT_EQ(ports.host->ExecutableName(), "kx_asio_wine_tests.exe");
}

TEST(AsioWin32Ports, RegistryDwordsOnly) {
    const wchar_t* key = L"SOFTWARE\\KxAsioPortTest";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &handle, nullptr),
              ERROR_SUCCESS);
    const DWORD flags = 5;
    RegSetValueExW(handle, L"debugFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags),
                   sizeof(flags));
    // The same number stored as text: the port must refuse it for its type, not convert it.
    const wchar_t text[] = L"5";
    RegSetValueExW(handle, L"inputLatency", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   sizeof(text));
    RegCloseKey(handle);
    AsioRegistryPort* registry = Win32AsioPorts().registry;
    uint32_t value = 77;
    EXPECT_TRUE(registry->ReadDword(u"SOFTWARE\\KxAsioPortTest", u"debugFlags", &value));
    EXPECT_EQ(value, 5u);
    // 77 is a marker that none of the stored values uses. It must survive the three failed reads
    // below: wrong type, missing value, missing key.
    value = 77;
    EXPECT_FALSE(registry->ReadDword(u"SOFTWARE\\KxAsioPortTest", u"inputLatency", &value));
    EXPECT_FALSE(registry->ReadDword(u"SOFTWARE\\KxAsioPortTest", u"outputLatency", &value));
    EXPECT_FALSE(registry->ReadDword(u"SOFTWARE\\KxAsioPortMissing", u"debugFlags", &value));
    EXPECT_EQ(value, 77u);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
}

TEST(AsioWin32Ports, TheLibraryIsLoadedFromTheConfigurationFolderOnly) {
    const std::wstring path = AsioConduixLibraryPath();
    EXPECT_EQ(_wcsicmp(path.c_str(), (ProgramDataFolder() + L"\\Harrowen\\Conduix\\Conduix64.dll").c_str()),
              0);
    AsioLibraryLoader* library = Win32AsioPorts().library;
    // Must run before the stub is put in place, as it checks that a missing file gives null.
    EXPECT_EQ(library->Load(), nullptr); // nothing there
    {
        // The stub's destructor deletes the DLL at the end of this block, and Windows does not
        // delete a loaded one, so Unload has to come first.
        StubLibraryInPlace stub;
        ASSERT_TRUE(stub.ok);
        const ConduixApi* api = library->Load();
        ASSERT_NE(api, nullptr);
        // Reads the table as a plain array of pointers, which needs ConduixApi to hold nothing but
        // function pointers, in the order of kConduixApiNames.
        const void* const* slots = reinterpret_cast<const void* const*>(api);
        for (size_t i = 0; i < sizeof(ConduixApi) / sizeof(void*); ++i) {
            EXPECT_NE(slots[i], nullptr) << kConduixApiNames[i];
        }
        uint32_t version = 0;
        EXPECT_EQ(api->GetVersion(&version), 0);
        library->Unload();
        // A null handle shows that no reference to the module is left in the process after Unload.
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    }
}

TEST(AsioWin32Ports, DumpFilesAreWrittenFromTheStart) {
    const std::wstring wide = TempFile(L"kx-asio-dump.dat");
    // Narrows each character by itself, so the temporary folder's path must be plain ASCII.
    std::string path(wide.begin(), wide.end());
    AsioDumpPort* dumps = Win32AsioPorts().dumps;
    // The second round meets the file left by the first. An Open that appended would leave
    // "abcdeabcde" instead of "abcde".
    for (int round = 0; round < 2; ++round) {
        void* file = dumps->Open(path.c_str());
        ASSERT_NE(file, nullptr);
        dumps->Write(file, "abc", 3);
        dumps->Write(file, "de", 2);
        dumps->Close(file);
    }
    std::vector<uint8_t> bytes = ReadWholeFile(wide);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcde");
    DeleteFileW(wide.c_str());
    EXPECT_EQ(dumps->Open("c:\\kx-no-such-folder\\x.dat"), nullptr);
}

} // namespace
