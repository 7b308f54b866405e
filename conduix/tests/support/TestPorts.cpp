#include "TestPorts.h"

#include <chrono>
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

void TestPorts::Reset() {
    configuration.SetText("{}");
    devices.devices.clear();
    loader.Clear();
    version.version = PackVersion(2, 0, 0, 3);
}

TestPorts& GetTestPorts() {
    static TestPorts ports;
    return ports;
}

ConduixPorts& GetConduixPorts() {
    static ConduixPorts ports{&GetTestPorts().configuration, &GetTestPorts().devices,
                              &GetTestPorts().loader, &GetTestPorts().version};
    return ports;
}
