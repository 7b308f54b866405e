#include "DeviceNotifications_Win.h"

#include <dbt.h>

void* DeviceNotifications_Win::Register(HWND window, const GUID& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void DeviceNotifications_Win::Unregister(void* registration) {
    if (registration) {
        UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(registration));
    }
}
