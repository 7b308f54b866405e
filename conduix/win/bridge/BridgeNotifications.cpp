// The test flavour's device notifications: each arrival and removal the device server
// announces is sent to the registered windows of the interface's class, as the system
// sends them.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <kx/KxDeviceInterface.h>

#include "BridgeConnection.h"
#include "DeviceNotifications.h"

#include <dbt.h>
#include "conduix/DeviceTree.h"

namespace {

struct Registration {
    HWND window;
    GUID interfaceClass;
};

bool SameGuid(const GUID& a, const KxGuid& b) {
    const GUID g = KxGuidAs<GUID>(b);
    return std::memcmp(&a, &g, sizeof g) == 0;
}

class BridgeNotifications : public IDeviceNotifications {
  public:
    void* Register(HWND window, const GUID& interfaceClass, DWORD* error) override {
        kxbridge::BridgeClient& client = BridgeConnection();
        if (!client.Connected()) {
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return nullptr;
        }
        auto* registration = new (std::nothrow) Registration{window, interfaceClass};
        if (!registration) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _registrations.push_back(registration);
        if (!_delivering) {
            // Runs until the connection ends, at the process's end (the library is pinned).
            std::thread([this] { Deliver(); }).detach();
            _delivering = true;
        }
        *error = 0;
        return registration;
    }

    void Unregister(void* registration) override {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _registrations.begin(); it != _registrations.end(); ++it)
            if (*it == registration) {
                _registrations.erase(it);
                delete static_cast<Registration*>(registration);
                return;
            }
    }

  private:
    void Deliver() {
        kxbridge::Notification n;
        while (BridgeConnection().NextNotification(&n)) {
            std::vector<Registration> targets;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                for (const Registration* r : _registrations)
                    targets.push_back(*r);
            }
            for (const Registration& r : targets) {
                const std::u16string* path = nullptr;
                if (SameGuid(r.interfaceClass, UsbDeviceInterfaceGuid))
                    path = &n.device.usbPath;
                else if (SameGuid(r.interfaceClass, DeviceInterfaceGuid))
                    path = &n.device.functionPath;
                if (path == nullptr)
                    continue;
                Send(r, *path, n.event == 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
            }
        }
    }

    static void Send(const Registration& r, const std::u16string& path, WPARAM event) {
        const size_t size =
            offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(WCHAR);
        std::vector<uint8_t> bytes(size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                       ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                       : size);
        auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
        broadcast->dbcc_size = static_cast<DWORD>(size);
        broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        broadcast->dbcc_classguid = r.interfaceClass;
        std::memcpy(broadcast->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        SendMessageW(r.window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
    }

    std::mutex _mutex; // guards _registrations, _delivering
    std::vector<Registration*> _registrations;
    bool _delivering = false;
};

} // namespace

IDeviceNotifications& GetDeviceNotifications() {
    // Never destroyed: its delivering thread may outlive static destruction.
    static BridgeNotifications* notifications = new BridgeNotifications();
    return *notifications;
}
