// Registration of a window for the arrival and removal of the device interfaces of a
// class, delivered as WM_DEVICECHANGE with a DEV_BROADCAST_DEVICEINTERFACE_W: the
// system's in the library, the device server's in its test flavour (link time).
#pragma once

#include <windows.h>

class IDeviceNotifications {
  public:
    virtual ~IDeviceNotifications() = default;
    // The registration, or null with the system's error.
    virtual void* Register(HWND window, const GUID& interfaceClass, DWORD* error) = 0;
    virtual void Unregister(void* registration) = 0;
};

IDeviceNotifications& GetDeviceNotifications();
