#include "AsioWin32Ports.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include <kxutil/KxFolders.h>

#include "AsioWin32Text.h"

namespace {

class Win32Library : public AsioLibraryLoader {
  public:
    // Every driver object loads the one file; the table holds while any has it.
    const ConduixApi* Load() override {
        std::lock_guard<std::mutex> guard(_lock);
        const std::wstring path = AsioConduixLibraryPath();
        if (path.empty()) {
            return nullptr;
        }
        HMODULE module = LoadLibraryW(path.c_str());
        if (module == nullptr) {
            return nullptr;
        }
        ConduixApi api{};
        void** slots = reinterpret_cast<void**>(&api);
        for (size_t i = 0; i < sizeof(kConduixApiNames) / sizeof(kConduixApiNames[0]); ++i) {
            slots[i] = reinterpret_cast<void*>(GetProcAddress(module, kConduixApiNames[i]));
            if (slots[i] == nullptr) {
                FreeLibrary(module);
                return nullptr;
            }
        }
        if (_users++ == 0) {
            _api = api;
        }
        _modules.push_back(module);
        return &_api;
    }
    void Unload() override {
        std::lock_guard<std::mutex> guard(_lock);
        if (_modules.empty()) {
            return;
        }
        FreeLibrary(_modules.back());
        _modules.pop_back();
        --_users;
    }

  private:
    std::mutex _lock;
    ConduixApi _api{};
    int _users = 0;
    std::vector<HMODULE> _modules;
};

class Win32Timer : public AsioTimerPort {
  public:
    bool GetCaps(uint32_t* minPeriod, uint32_t* maxPeriod) override {
        TIMECAPS caps{};
        if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) {
            return false;
        }
        *minPeriod = caps.wPeriodMin;
        *maxPeriod = caps.wPeriodMax;
        return true;
    }
    bool BeginPeriod(uint32_t period) override { return timeBeginPeriod(period) == TIMERR_NOERROR; }
    void EndPeriod(uint32_t period) override { timeEndPeriod(period); }
    uint32_t StartPeriodic(uint32_t period, AsioTimerProc proc, void* context) override {
        Entry* entry = new Entry{proc, context};
        MMRESULT id = timeSetEvent(period, period, &Win32Timer::Tick, reinterpret_cast<DWORD_PTR>(entry),
                                   TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
        if (id == 0) {
            delete entry;
            return 0;
        }
        std::lock_guard<std::mutex> guard(_lock);
        _entries.emplace_back(id, entry);
        return id;
    }
    void Kill(uint32_t id) override {
        timeKillEvent(id);
        std::lock_guard<std::mutex> guard(_lock);
        for (size_t i = 0; i < _entries.size(); ++i) {
            if (_entries[i].first == id) {
                // Killed from its own tick, the entry is still in use: it stays.
                if (_entries[i].second->ticking == GetCurrentThreadId()) {
                    _entries[i].second->orphan = true;
                } else {
                    delete _entries[i].second;
                }
                _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }

  private:
    struct Entry {
        AsioTimerProc proc;
        void* context;
        DWORD ticking = 0;
        bool orphan = false;
    };
    static void CALLBACK Tick(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* entry = reinterpret_cast<Entry*>(user);
        entry->ticking = GetCurrentThreadId();
        entry->proc(entry->context);
        entry->ticking = 0;
        if (entry->orphan) {
            delete entry;
        }
    }
    std::mutex _lock;
    std::vector<std::pair<uint32_t, Entry*>> _entries;
};

class Win32Clock : public AsioClockPort {
  public:
    uint32_t Milliseconds() override { return timeGetTime(); }
    uint64_t PerformanceCounter() override {
        LARGE_INTEGER value{};
        QueryPerformanceCounter(&value);
        return static_cast<uint64_t>(value.QuadPart);
    }
    uint64_t PerformanceFrequency() override {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return static_cast<uint64_t>(value.QuadPart);
    }
};

class Win32Host : public AsioHostPort {
  public:
    std::string ExecutableName() override {
        wchar_t path[MAX_PATH + 1] = {};
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring name(path, n < MAX_PATH ? n : MAX_PATH);
        size_t slash = name.find_last_of(L"\\/");
        return AsioUtf8(slash == std::wstring::npos ? name : name.substr(slash + 1));
    }
    void Trace(const char* line) override {
        char text[300];
        std::snprintf(text, sizeof(text), "TorvixAsio: %s\n", line);
        OutputDebugStringA(text);
    }
};

class Win32Registry : public AsioRegistryPort {
  public:
    bool ReadDword(const std::u16string& keyPath, const char16_t* valueName,
                   uint32_t* value) override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, AsioWide(keyPath).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        DWORD type = 0, data = 0, size = sizeof(data);
        LONG status = RegQueryValueExW(key, AsioWide(std::u16string(valueName)).c_str(), nullptr,
                                       &type, reinterpret_cast<BYTE*>(&data), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(data)) {
            return false;
        }
        *value = data;
        return true;
    }
};

class Win32Dumps : public AsioDumpPort {
  public:
    void* Open(const char* path) override { return std::fopen(path, "wb"); }
    void Write(void* file, const void* data, uint32_t bytes) override {
        std::fwrite(data, 1, bytes, static_cast<FILE*>(file));
    }
    void Close(void* file) override { std::fclose(static_cast<FILE*>(file)); }
};

class Win32Launcher : public AsioLauncherPort {
  public:
    bool RunRundll32(const std::u16string& commandLine) override {
        wchar_t system[MAX_PATH + 1] = {};
        UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) {
            return false;
        }
        std::wstring program = std::wstring(system, n) + L"\\Rundll32.exe";
        std::wstring command = AsioWide(commandLine);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            return false;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }
};

Win32Library g_library;
Win32Timer g_timer;
Win32Clock g_clock;
Win32Host g_host;
Win32Registry g_registry;
Win32Dumps g_dumps;
Win32Launcher g_launcher;

} // namespace

std::wstring AsioConduixLibraryPath() {
    KxString folder;
    if (GetCommonAppDataPath(folder) != 0 || folder.IsEmpty()) {
        return std::wstring();
    }
    return AsioWide(std::string(folder.Text())) + L"\\Harrowen\\Conduix\\Conduix64.dll";
}

AsioDriverPorts Win32AsioPorts() {
    return AsioDriverPorts{&g_library, &g_timer,    &g_clock,   &g_host,
                           &g_registry, &g_dumps, &g_launcher};
}
