// What the ASIO driver core needs from the platform, as narrow ports: the
// device-access library's loader, the periodic timer, the clocks, the host
// process, the registry, the debug dump files and the process launcher.
// Each has a Win32 and a simulated implementation.
#pragma once

#include <cstdint>
#include <string>

#include <kx/KxConduixApi.h>

// Loads the device-access library from its one place.
class AsioLibraryLoader {
  public:
    virtual ~AsioLibraryLoader() = default;
    // The library's exports, or null when it cannot be loaded; the table
    // stays valid until Unload.
    virtual const ConduixApi* Load() = 0;
    virtual void Unload() = 0;
};

using AsioTimerProc = void (*)(void* context);

// A periodic timer with the multimedia timer's rules.
class AsioTimerPort {
  public:
    virtual ~AsioTimerPort() = default;
    // The shortest and longest period in ms; false when unknown.
    virtual bool GetCaps(uint32_t* minPeriod, uint32_t* maxPeriod) = 0;
    virtual bool BeginPeriod(uint32_t period) = 0;
    virtual void EndPeriod(uint32_t period) = 0;
    // Calls proc(context) every period ms on the timer's thread; 0 when no
    // timer could be created.
    virtual uint32_t StartPeriodic(uint32_t period, AsioTimerProc proc, void* context) = 0;
    // Synchronous: when it returns, no call of that timer runs or will run,
    // except the one that called Kill itself (it is not waited for).
    virtual void Kill(uint32_t id) = 0;
};

class AsioClockPort {
  public:
    virtual ~AsioClockPort() = default;
    virtual uint32_t Milliseconds() = 0;
    virtual uint64_t PerformanceCounter() = 0;
    virtual uint64_t PerformanceFrequency() = 0;
};

class AsioHostPort {
  public:
    virtual ~AsioHostPort() = default;
    // The host's executable file name without its folder.
    virtual std::string ExecutableName() = 0;
    // One line of the driver's trace.
    virtual void Trace(const char* line) = 0;
};

// The local machine's registry, read side.
class AsioRegistryPort {
  public:
    virtual ~AsioRegistryPort() = default;
    // A REG_DWORD value of the key (a path below the local machine); false
    // when the key or the value is missing or of another kind.
    virtual bool ReadDword(const std::u16string& keyPath, const char16_t* valueName,
                           uint32_t* value) = 0;
};

// Binary files the debug dumps are written to.
class AsioDumpPort {
  public:
    virtual ~AsioDumpPort() = default;
    // Opened for writing from the start; null when it cannot be opened.
    virtual void* Open(const char* path) = 0;
    virtual void Write(void* file, const void* data, uint32_t bytes) = 0;
    virtual void Close(void* file) = 0;
};

// Starts the control panel applet.
class AsioLauncherPort {
  public:
    virtual ~AsioLauncherPort() = default;
    // Runs the system folder's Rundll32.exe with the command line, inheriting
    // no handle, and waits until it has ended; false when it cannot start.
    virtual bool RunRundll32(const std::u16string& commandLine) = 0;
};

struct AsioDriverPorts {
    AsioLibraryLoader* library;
    AsioTimerPort* timer;
    AsioClockPort* clock;
    AsioHostPort* host;
    AsioRegistryPort* registry;
    AsioDumpPort* dumps;
    AsioLauncherPort* launcher;
};
