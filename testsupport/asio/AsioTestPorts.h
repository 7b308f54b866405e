// Clock, host-process, registry, dump-file and launcher ports for the ASIO
// driver's tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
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

// Loads like the inner loader, or throws (no exception may leave the driver).
class ThrowingAsioLibrary : public AsioLibraryLoader {
  public:
    explicit ThrowingAsioLibrary(AsioLibraryLoader& inner) : _inner(inner) {}
    const ConduixApi* Load() override;
    void Unload() override { _inner.Unload(); }

  private:
    AsioLibraryLoader& _inner;
};

// Values by key path and name; every read is recorded.
class FakeAsioRegistry : public AsioRegistryPort {
  public:
    void Set(const std::u16string& key, const std::u16string& name, uint32_t value);
    bool ReadDword(const std::u16string& keyPath, const char16_t* valueName,
                   uint32_t* value) override;
    std::vector<std::u16string> Reads() const;

  private:
    mutable std::mutex _lock;
    std::map<std::u16string, uint32_t> _values; // key + "|" + name
    std::vector<std::u16string> _reads;
};

// Dump files kept in memory by path.
class MemoryDumpFiles : public AsioDumpPort {
  public:
    bool refuse = false;
    void* Open(const char* path) override;
    void Write(void* file, const void* data, uint32_t bytes) override;
    void Close(void* file) override;
    // The bytes written to the file of path; whether it is open.
    std::vector<uint8_t> Contents(const std::string& path) const;
    bool IsOpen(const std::string& path) const;
    std::vector<std::string> Paths() const;

  private:
    struct File {
        std::string path;
        std::vector<uint8_t> bytes;
        bool open = true;
    };
    mutable std::mutex _lock;
    std::vector<std::unique_ptr<File>> _files;
};

// Records each command line; fails when told to.
class RecordingAsioLauncher : public AsioLauncherPort {
  public:
    bool fails = false;
    std::vector<std::u16string> commandLines;
    bool RunRundll32(const std::u16string& commandLine) override;
};
