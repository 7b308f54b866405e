// The device-access library's ports in native tests: configuration bytes, a
// device tree of a table of present devices, a hot-plug monitor the test
// drives, a loader of statically linked or fake backends, and a fixed
// version. GetConduixPorts returns them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

// A device present on the machine: a USB device with its hardware id and
// description, and, when functionInterfacePath is set, a child with the
// driver's interface.
struct PresentDevice {
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::u16string productName; // the description
    std::u16string usbInterfacePath;
    std::u16string functionInterfacePath;
};

// The device tree of the present devices: device i is instance 100 + 2i
// below the root, its child 101 + 2i. Tests change devices while the
// monitor's thread reads it, under mutex.
class TestDeviceSource : public IDeviceTree {
  public:
    bool PresentDevices(const KxGuid& interfaceClass, std::vector<TreeDevice>* devices) override;
    bool HardwareIds(uint32_t devInst, std::u16string* ids) override;
    bool Description(uint32_t devInst, std::u16string* text) override;
    bool Parent(uint32_t devInst, uint32_t* parent) override;
    bool FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                        std::u16string* path) override;

    std::mutex mutex;
    std::vector<PresentDevice> devices;

  private:
    // The device of an instance, and whether the instance is its child.
    const PresentDevice* Find(uint32_t devInst, bool* child);
};

// A hot-plug monitor driven by the test: each report runs on the monitor's
// own thread, and the test waits for it to be handled.
class TestHotPlugMonitor : public IHotPlugMonitor {
  public:
    ~TestHotPlugMonitor() override { Stop(); }
    bool Start(IDeviceEvents& events) override;
    void Stop() override;

    // Report on the monitor's thread; the handler's status, or 1 when the
    // monitor is not running.
    ConduixStatus Arrive(const std::u16string& path);
    ConduixStatus Remove(const std::u16string& path);
    ConduixStatus FunctionArrive(const std::u16string& path);
    bool Running();
    // The next Start fails (no thread).
    bool failStart = false;
    int starts = 0;

  private:
    enum class Kind { Arrive, Remove, Function };
    ConduixStatus Report(Kind kind, const std::u16string& path);
    void Run();

    std::mutex _mutex;
    std::condition_variable _changed;
    std::thread _thread;
    IDeviceEvents* _events = nullptr;
    bool _stop = false;
    bool _pending = false;
    Kind _kind = Kind::Arrive;
    std::u16string _path;
    bool _handled = false;
    ConduixStatus _status = 0;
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
    TestHotPlugMonitor monitor;
    TestModuleLoader loader;
    TestVersion version;
    // Back to an empty configuration, no device, no backend.
    void Reset();
};

TestPorts& GetTestPorts();
