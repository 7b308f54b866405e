// What the ASIO driver core needs from the platform, as narrow ports: the
// device opener with the device-access library's exports, the periodic
// timer, the clocks and the host process. Each has a Win32 and a simulated implementation.
#pragma once

#include <cstdint>
#include <string>

#include <kx/KxConduixApi.h>

// Finds and opens the driver's device; the pipe then carries its messages.
class AsioDeviceOpener {
  public:
    virtual ~AsioDeviceOpener() = default;
    // The device-access library's exports; its Message carries the
    // messages on pipes this opener hands out.
    virtual const ConduixApi& Api() const = 0;
    // True with a non-null pipe, or false.
    virtual bool Open(void** pipe) = 0;
    virtual void Close(void* pipe) = 0;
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

struct AsioDriverPorts {
    AsioDeviceOpener* opener;
    AsioTimerPort* timer;
    AsioClockPort* clock;
    AsioHostPort* host;
};
