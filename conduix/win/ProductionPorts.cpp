// The ports of Conduix64.dll: the configuration file, the system's device
// tree, the hot-plug monitor on the device notifications linked in, the
// backend loader and the DLL's own version.
#include <windows.h>

#include "conduix/ConduixPorts.h"
#include "kxutil/KxFile.h"
#include "kxutil/KxReadAll.h"

#include "ConfigDirectory.h"
#include "DeviceNotifications.h"
#include "DeviceTree_Win.h"
#include "HotPlugMonitor_Win.h"
#include "ModuleLoader_Win.h"

namespace {

class ConfigurationFile_Win : public IConfigurationSource {
  public:
    int32_t Read(KxBuffer& text) override {
        KxString path;
        const int32_t status = GetConfigDirectory(path);
        if (status != 0) {
            return status;
        }
        path.Append(kConduixConfigFileName);
        KxFile file(path);
        return ReadAll(file, text);
    }
};

// Loads from the configuration folder of the moment of each load.
class ConfiguredLoader : public IModuleLoader {
  public:
    void* Load(const KxString& fileName, uint32_t* error) override {
        KxString folder;
        GetConfigDirectory(folder); // empty when there is none: skipped
        return ModuleLoader_Win(folder).Load(fileName, error);
    }
    void* Symbol(void* module, const char* name) override {
        return ModuleLoader_Win(KxString()).Symbol(module, name);
    }
    void Free(void* module) override { ModuleLoader_Win(KxString()).Free(module); }
};

class VersionSource_Win : public IVersionSource {
  public:
    PackedVersion Query() override;
};

PackedVersion VersionSource_Win::Query() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GetConduixPorts), &self)) {
        return 0;
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            OutputDebugStringA("GetModuleFileName() failed\n");
            return 0;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return 0;
    }
    std::string data(size, '\0');
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return 0;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    return PackVersion(HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                       HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
}

} // namespace

ConduixPorts& GetConduixPorts() {
    static ConfigurationFile_Win configuration;
    static DeviceTree_Win devices;
    static HotPlugMonitor_Win monitor(GetDeviceNotifications());
    static ConfiguredLoader loader;
    static VersionSource_Win version;
    static ConduixPorts ports{&configuration, &devices, &monitor, &loader, &version};
    return ports;
}
