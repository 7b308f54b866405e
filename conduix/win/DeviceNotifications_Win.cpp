// The system's device notifications: RegisterDeviceNotificationW for a window.
#include "DeviceNotifications.h"

#include <dbt.h>

namespace {

class DeviceNotifications_Win : public IDeviceNotifications {
  public:
    void* Register(HWND window, const GUID& interfaceClass, DWORD* error) override {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        HDEVNOTIFY registration =
            RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        *error = registration ? 0 : GetLastError();
        return registration;
    }
    void Unregister(void* registration) override {
        if (registration)
            UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(registration));
    }
};

} // namespace

IDeviceNotifications& GetDeviceNotifications() {
    static DeviceNotifications_Win notifications;
    return notifications;
}
