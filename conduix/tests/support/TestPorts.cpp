#include "TestPorts.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int32_t TestConfiguration::Read(KxBuffer& text) {
    if (_status != 0) {
        return _status;
    }
    text.Restart();
    if (!text.Append(_text.data(), _text.size())) {
        return -404;
    }
    return 0;
}

void* TestModuleLoader::Load(const KxString& fileName, uint32_t* error) {
    const int call = ++_loadCalls;
    std::lock_guard<std::mutex> guard(_mutex);
    auto found = _libraries.find(fileName.Text() ? fileName.Text() : "");
    if (found == _libraries.end() || call == _failAt.load()) {
        *error = 126; // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    ++_loaded;
    return &found->second;
}

void* TestModuleLoader::Symbol(void* module, const char* name) {
    auto* library = static_cast<Library*>(module);
    if (library->missing == name) {
        return nullptr;
    }
    constexpr size_t count = sizeof(kConduixBackendApiNames) / sizeof(kConduixBackendApiNames[0]);
    void* slots[count];
    static_assert(sizeof(slots) == sizeof(ConduixBackendApi));
    std::memcpy(slots, &library->api, sizeof(slots));
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(kConduixBackendApiNames[i], name) == 0) {
            return slots[i];
        }
    }
    return nullptr;
}

void TestModuleLoader::Free(void*) {
    std::lock_guard<std::mutex> guard(_mutex);
    --_loaded;
    _freed.notify_all();
}

bool TestModuleLoader::WaitUntilUnloaded() {
    std::unique_lock<std::mutex> lock(_mutex);
    return _freed.wait_for(lock, std::chrono::seconds(20), [this] { return _loaded.load() == 0; });
}

void TestModuleLoader::Add(const std::string& fileName, const ConduixBackendApi& api,
                           const std::string& missing) {
    std::lock_guard<std::mutex> guard(_mutex);
    _libraries[fileName] = Library{api, missing};
}

void TestModuleLoader::Clear() {
    std::lock_guard<std::mutex> guard(_mutex);
    _libraries.clear();
    _failAt = 0;
    _loadCalls = 0;
}

namespace {

constexpr uint32_t kFirstInstance = 100;

bool SameClass(const KxGuid& a, const KxGuid& b) {
    return std::memcmp(&a, &b, sizeof(KxGuid)) == 0;
}

} // namespace

const PresentDevice* TestDeviceSource::Find(uint32_t devInst, bool* child) {
    if (devInst < kFirstInstance) {
        return nullptr;
    }
    const size_t index = (devInst - kFirstInstance) / 2;
    if (index >= devices.size()) {
        return nullptr;
    }
    *child = (devInst - kFirstInstance) % 2 == 1;
    if (*child && devices[index].functionInterfacePath.empty()) {
        return nullptr;
    }
    return &devices[index];
}

bool TestDeviceSource::PresentDevices(const KxGuid& interfaceClass,
                                      std::vector<TreeDevice>* out) {
    std::lock_guard<std::mutex> guard(mutex);
    out->clear();
    for (size_t i = 0; i < devices.size(); ++i) {
        const uint32_t usb = kFirstInstance + 2 * static_cast<uint32_t>(i);
        if (SameClass(interfaceClass, UsbDeviceInterfaceGuid)) {
            out->push_back({usb, {devices[i].usbInterfacePath}});
        } else if (SameClass(interfaceClass, DeviceInterfaceGuid) &&
                   !devices[i].functionInterfacePath.empty()) {
            out->push_back({usb + 1, {devices[i].functionInterfacePath}});
        }
    }
    return true;
}

bool TestDeviceSource::HardwareIds(uint32_t devInst, std::u16string* ids) {
    std::lock_guard<std::mutex> guard(mutex);
    bool child = false;
    const PresentDevice* device = Find(devInst, &child);
    if (!device || child) {
        return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_0100", device->vendorId & 0xFFFF,
                  device->productId & 0xFFFF);
    ids->assign(text, text + std::strlen(text));
    ids->push_back(0);
    return true;
}

bool TestDeviceSource::Description(uint32_t devInst, std::u16string* text) {
    std::lock_guard<std::mutex> guard(mutex);
    bool child = false;
    const PresentDevice* device = Find(devInst, &child);
    if (!device || child) {
        return false;
    }
    *text = device->productName;
    return true;
}

bool TestDeviceSource::Parent(uint32_t devInst, uint32_t* parent) {
    std::lock_guard<std::mutex> guard(mutex);
    bool child = false;
    if (!Find(devInst, &child) || !child) {
        return false; // a USB device is below the root
    }
    *parent = devInst - 1;
    return true;
}

bool TestDeviceSource::FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                                      std::u16string* path) {
    std::lock_guard<std::mutex> guard(mutex);
    bool child = false;
    const PresentDevice* device = Find(devInst, &child);
    if (!device) {
        return false;
    }
    if (!child && SameClass(interfaceClass, UsbDeviceInterfaceGuid)) {
        *path = device->usbInterfacePath;
        return true;
    }
    if (child && SameClass(interfaceClass, DeviceInterfaceGuid)) {
        *path = device->functionInterfacePath;
        return true;
    }
    return false;
}

bool TestHotPlugMonitor::Start(IDeviceEvents& events) {
    Stop();
    ++starts;
    if (failStart) {
        failStart = false;
        return false;
    }
    std::lock_guard<std::mutex> guard(_mutex);
    _events = &events;
    _stop = false;
    _thread = std::thread([this] { Run(); });
    return true;
}

void TestHotPlugMonitor::Stop() {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (!_thread.joinable()) {
            return;
        }
        _stop = true;
        _changed.notify_all();
    }
    _thread.join();
    std::lock_guard<std::mutex> guard(_mutex);
    _events = nullptr;
}

bool TestHotPlugMonitor::Running() {
    std::lock_guard<std::mutex> guard(_mutex);
    return _thread.joinable() && !_stop;
}

void TestHotPlugMonitor::Run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _stop || _pending; });
        if (_stop) {
            return;
        }
        const Kind kind = _kind;
        const std::u16string path = _path;
        IDeviceEvents* events = _events;
        lock.unlock();
        ConduixStatus status = 0;
        switch (kind) {
        case Kind::Arrive:
            status = events->DeviceArrived(path.c_str());
            break;
        case Kind::Remove:
            status = events->DeviceRemoved(path.c_str());
            break;
        case Kind::Function:
            status = events->FunctionInterfaceArrived(path.c_str());
            break;
        }
        lock.lock();
        _pending = false;
        _handled = true;
        _status = status;
        _changed.notify_all();
    }
}

ConduixStatus TestHotPlugMonitor::Report(Kind kind, const std::u16string& path) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_thread.joinable() || _stop) {
        return 1;
    }
    _changed.wait(lock, [this] { return !_pending; });
    _kind = kind;
    _path = path;
    _pending = true;
    _handled = false;
    _changed.notify_all();
    _changed.wait(lock, [this] { return _handled || _stop; });
    return _handled ? _status : 1;
}

ConduixStatus TestHotPlugMonitor::Arrive(const std::u16string& path) {
    return Report(Kind::Arrive, path);
}

ConduixStatus TestHotPlugMonitor::Remove(const std::u16string& path) {
    return Report(Kind::Remove, path);
}

ConduixStatus TestHotPlugMonitor::FunctionArrive(const std::u16string& path) {
    return Report(Kind::Function, path);
}

void TestPorts::Reset() {
    configuration.SetText("{}");
    monitor.Stop();
    monitor.failStart = false;
    monitor.starts = 0;
    {
        std::lock_guard<std::mutex> guard(devices.mutex);
        devices.devices.clear();
    }
    loader.Clear();
    version.version = PackVersion(2, 0, 0, 3);
}

TestPorts& GetTestPorts() {
    static TestPorts ports;
    return ports;
}

ConduixPorts& GetConduixPorts() {
    static ConduixPorts ports{&GetTestPorts().configuration, &GetTestPorts().devices,
                              &GetTestPorts().monitor, &GetTestPorts().loader,
                              &GetTestPorts().version};
    return ports;
}
