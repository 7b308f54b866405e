#include "DeviceTree_Win.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <cstring>
#include <memory>

namespace {

// Interface paths longer than this are not read (never cut).
constexpr DWORD kMaxPathChars = 1023;
// Property reads that may be retried with the size the system reports.
constexpr int kPropertyAttempts = 4;

GUID ToGuid(const KxGuid& guid) {
    static_assert(sizeof(GUID) == sizeof(KxGuid));
    GUID out;
    std::memcpy(&out, &guid, sizeof out);
    return out;
}

// A device information set, released when it goes.
class DeviceSet {
  public:
    explicit DeviceSet(HDEVINFO set) : _set(set) {}
    ~DeviceSet() {
        if (IsValid()) {
            SetupDiDestroyDeviceInfoList(_set);
        }
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;
    bool IsValid() const { return _set != INVALID_HANDLE_VALUE && _set != nullptr; }
    HDEVINFO Get() const { return _set; }

  private:
    HDEVINFO _set;
};

// The path of an interface; false when unreadable or longer than kMaxPathChars.
bool InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, std::u16string* path) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &size, nullptr);
    if (size == 0 || size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return false;
    }
    auto storage = std::make_unique<uint8_t[]>(size + sizeof(wchar_t));
    std::memset(storage.get(), 0, size + sizeof(wchar_t));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, data, detail, size, nullptr, nullptr)) {
        return false;
    }
    const size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const size_t capacity = (size - offset) / sizeof(wchar_t);
    size_t length = 0;
    while (length < capacity && detail->DevicePath[length] != 0) {
        ++length;
    }
    if (length == 0 || length > kMaxPathChars) {
        return false;
    }
    path->assign(reinterpret_cast<const char16_t*>(detail->DevicePath), length);
    return true;
}

// The device instance id text of devInst.
bool InstanceId(uint32_t devInst, std::wstring* id) {
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, devInst, 0) != CR_SUCCESS || length == 0) {
        return false;
    }
    id->assign(length + 1, L'\0');
    if (CM_Get_Device_IDW(devInst, id->data(), length + 1, 0) != CR_SUCCESS) {
        return false;
    }
    id->resize(wcsnlen(id->c_str(), length + 1));
    return true;
}

// Reads a registry property into buffer, growing it to the size the read
// reports while it is too small.
bool GetDeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                       std::u16string* text) {
    DWORD size = 1024;
    for (int attempt = 0; attempt < kPropertyAttempts; ++attempt) {
        auto buffer = std::make_unique<uint8_t[]>(size + 2 * sizeof(wchar_t));
        std::memset(buffer.get(), 0, size + 2 * sizeof(wchar_t));
        DWORD needed = 0;
        if (SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr, buffer.get(), size,
                                              &needed)) {
            const DWORD used = needed != 0 && needed <= size ? needed : size;
            const auto* chars = reinterpret_cast<const char16_t*>(buffer.get());
            size_t length = used / sizeof(char16_t);
            // Drop the terminators; the multi-string keeps the zeros between.
            while (length > 0 && chars[length - 1] == 0) {
                --length;
            }
            text->assign(chars, length);
            text->push_back(0);
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
            return false;
        }
        size = needed;
    }
    return false;
}

// A property of devInst, through a set holding that device alone.
bool ReadProperty(uint32_t devInst, DWORD property, std::u16string* text) {
    std::wstring id;
    if (!InstanceId(devInst, &id)) {
        return false;
    }
    DeviceSet set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!set.IsValid()) {
        return false;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiOpenDeviceInfoW(set.Get(), id.c_str(), nullptr, 0, &device)) {
        return false;
    }
    if (!GetDeviceProperty(set.Get(), &device, property, text)) {
        return false;
    }
    if (property == SPDRP_DEVICEDESC && !text->empty()) {
        text->pop_back(); // one string: no terminator kept
    }
    return true;
}

} // namespace

bool DeviceTree_Win::PresentDevices(const KxGuid& interfaceClass,
                                    std::vector<TreeDevice>* devices) {
    devices->clear();
    const GUID guid = ToGuid(interfaceClass);
    DeviceSet set(SetupDiGetClassDevsW(&guid, nullptr, nullptr,
                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.IsValid()) {
        return false;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set.Get(), index, &device)) {
            break;
        }
        TreeDevice entry;
        entry.devInst = device.DevInst;
        for (DWORD member = 0;; ++member) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set.Get(), &device, &guid, member, &data)) {
                break;
            }
            std::u16string path;
            if (InterfacePath(set.Get(), &data, &path)) {
                entry.interfacePaths.push_back(std::move(path));
            }
        }
        devices->push_back(std::move(entry));
    }
    return true;
}

bool DeviceTree_Win::HardwareIds(uint32_t devInst, std::u16string* ids) {
    return ReadProperty(devInst, SPDRP_HARDWAREID, ids);
}

bool DeviceTree_Win::Description(uint32_t devInst, std::u16string* text) {
    return ReadProperty(devInst, SPDRP_DEVICEDESC, text);
}

bool DeviceTree_Win::Parent(uint32_t devInst, uint32_t* parent) {
    DEVINST found = 0;
    if (CM_Get_Parent(&found, devInst, 0) != CR_SUCCESS) {
        return false;
    }
    *parent = found;
    return true;
}

bool DeviceTree_Win::FirstInterface(uint32_t devInst, const KxGuid& interfaceClass,
                                    std::u16string* path) {
    std::wstring id;
    if (!InstanceId(devInst, &id)) {
        return false;
    }
    const GUID guid = ToGuid(interfaceClass);
    DeviceSet set(SetupDiGetClassDevsW(&guid, id.c_str(), nullptr, DIGCF_DEVICEINTERFACE));
    if (!set.IsValid()) {
        return false;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &guid, 0, &data)) {
        return false;
    }
    return InterfacePath(set.Get(), &data, path);
}
