// The device-access library's ports in native tests: configuration bytes, a
// table of present devices, a loader of statically linked or fake backends,
// and a fixed version. GetConduixPorts returns them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <kx/KxConduixApi.h>

#include "conduix/ConduixPorts.h"

class TestConfiguration : public IConfigurationSource {
  public:
    int32_t Read(KxBuffer& text) override;
    void SetText(const std::string& text) {
        _text = text;
        _status = 0;
    }
    void SetStatus(int32_t status) { _status = status; }

  private:
    std::string _text = "{}";
    int32_t _status = 0;
};

class TestDeviceSource : public IDeviceSource {
  public:
    std::vector<PresentDevice> PresentDevices() override { return devices; }
    std::vector<PresentDevice> devices;
};

// Loads backends registered by file name; counts what is loaded.
class TestModuleLoader : public IModuleLoader {
  public:
    void* Load(const KxString& fileName, uint32_t* error) override;
    void* Symbol(void* module, const char* name) override;
    void Free(void* module) override;

    // A backend library by file name; missing names a symbol it lacks.
    void Add(const std::string& fileName, const ConduixBackendApi& api,
             const std::string& missing = "");
    void Clear();
    // Loads not yet freed.
    int Loaded() const { return _loaded.load(); }
    // Waits (bounded) until every load is freed; true then.
    bool WaitUntilUnloaded();
    int LoadCalls() const { return _loadCalls.load(); }
    // The n-th load from now (1: the next) fails.
    void FailLoad(int n) { _failAt = _loadCalls.load() + n; }

  private:
    struct Library {
        ConduixBackendApi api;
        std::string missing;
    };
    std::mutex _mutex;
    std::condition_variable _freed;
    std::map<std::string, Library> _libraries;
    std::atomic<int> _loaded{0};
    std::atomic<int> _loadCalls{0};
    std::atomic<int> _failAt{0};
};

class TestVersion : public IVersionSource {
  public:
    PackedVersion Query() override { return version; }
    PackedVersion version = PackVersion(2, 0, 0, 3);
};

struct TestPorts {
    TestConfiguration configuration;
    TestDeviceSource devices;
    TestModuleLoader loader;
    TestVersion version;
    // Back to an empty configuration, no device, no backend.
    void Reset();
};

TestPorts& GetTestPorts();
