// The hot-plug monitor's port: it follows the arrival and removal of device
// interfaces and reports them, one at a time, to the device manager. The
// Win32 form owns a hidden window registered for device notifications; tests
// drive a simulated one.
#pragma once

#include <kx/KxConduixApi.h>

// What the monitor reports to. Calls come from the monitor's own thread.
class IDeviceEvents {
  public:
    virtual ~IDeviceEvents() = default;
    // A USB device interface (GUID_DEVINTERFACE_USB_DEVICE) arrived or left.
    virtual ConduixStatus DeviceArrived(const char16_t* path) = 0;
    virtual ConduixStatus DeviceRemoved(const char16_t* path) = 0;
    // The driver's interface arrived: a device listed too early may be whole now.
    virtual ConduixStatus FunctionInterfaceArrived(const char16_t* path) = 0;
};

class IHotPlugMonitor {
  public:
    virtual ~IHotPlugMonitor() = default;
    // Starts following device interfaces for events and returns once the
    // monitor is set up or has failed to be (it then reports nothing). False
    // only when its thread could not be started.
    virtual bool Start(IDeviceEvents& events) = 0;
    // Ends the monitor: when this returns no report runs and none follows.
    // Does nothing when it is not running.
    virtual void Stop() = 0;
};
