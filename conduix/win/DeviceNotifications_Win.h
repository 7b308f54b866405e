// Registration of a window for the arrival and removal of device interfaces
// of one class: the window then gets WM_DEVICECHANGE with a
// DEV_BROADCAST_DEVICEINTERFACE_W. The system's form registers with User32;
// a test flavour may deliver the same messages from elsewhere.
#pragma once

#include <windows.h>

class IDeviceNotifications {
  public:
    virtual ~IDeviceNotifications() = default;
    // The registration, or null with the thread's last error set.
    virtual void* Register(HWND window, const GUID& interfaceClass) = 0;
    virtual void Unregister(void* registration) = 0;
};

class DeviceNotifications_Win : public IDeviceNotifications {
  public:
    void* Register(HWND window, const GUID& interfaceClass) override;
    void Unregister(void* registration) override;
};
