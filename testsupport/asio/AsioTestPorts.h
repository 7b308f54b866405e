// Clock and host-process ports for the ASIO driver's tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AsioPorts.h"

// A clock the test moves: every reading advances it by a step (0: still).
class ManualAsioClock : public AsioClockPort {
  public:
    std::atomic<uint32_t> milliseconds{1000};
    std::atomic<uint32_t> millisecondStep{1};
    std::atomic<uint64_t> counter{1};
    std::atomic<uint64_t> counterStep{100};

    uint32_t Milliseconds() override { return milliseconds.fetch_add(millisecondStep); }
    uint64_t PerformanceCounter() override { return counter.fetch_add(counterStep); }
    uint64_t PerformanceFrequency() override { return 10000000; }
};

class FakeAsioHostProcess : public AsioHostPort {
  public:
    std::string executableName = "host.exe";
    bool nameThrows = false;
    bool traceThrows = false;

    std::string ExecutableName() override;
    void Trace(const char* line) override;
    std::vector<std::string> Lines() const;

  private:
    mutable std::mutex _lock;
    std::vector<std::string> _lines;
};

// Opens like the inner opener, or throws (no exception may leave the driver).
class ThrowingAsioOpener : public AsioDeviceOpener {
  public:
    explicit ThrowingAsioOpener(AsioDeviceOpener& inner) : _inner(inner) {}
    const ConduixApi& Api() const override { return _inner.Api(); }
    bool Open(void** pipe) override;
    void Close(void* pipe) override { _inner.Close(pipe); }

  private:
    AsioDeviceOpener& _inner;
};
