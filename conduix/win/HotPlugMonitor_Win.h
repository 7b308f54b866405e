// The hot-plug monitor: a thread owning a hidden message-only window that is
// registered for the arrival and removal of USB device interfaces and of the
// driver's interface, and reports them to the device manager.
#pragma once

#include <windows.h>

#include <cstdint>

#include "conduix/HotPlugMonitor.h"
#include "kxutil/KxEvent.h"

#include "DeviceNotifications.h"

inline constexpr wchar_t kMonitorClassName[] = L"Conduix2_5_HW_MONITOR";
// Sent by Stop: the window unregisters, goes and ends the message loop.
inline constexpr UINT kMonitorStopMessage = WM_APP + 999;
// Interface paths longer than this are ignored (never cut).
inline constexpr size_t kMonitorMaxPathChars = 1023;

class HotPlugMonitor_Win : public IHotPlugMonitor {
  public:
    explicit HotPlugMonitor_Win(IDeviceNotifications& notifications)
        : _notifications(notifications) {}
    // Waits for nothing (it may run at process exit, where the monitor's
    // thread is gone): a monitor still running is let go of.
    ~HotPlugMonitor_Win() override;
    HotPlugMonitor_Win(const HotPlugMonitor_Win&) = delete;
    HotPlugMonitor_Win& operator=(const HotPlugMonitor_Win&) = delete;

    // Called by the thread that starts and stops the library.
    bool Start(IDeviceEvents& events) override;
    void Stop() override;

    // The monitor's window while it runs; null otherwise.
    HWND Window() const { return _window; }

    static LRESULT CALLBACK MonitorWindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam);

  private:
    static uint32_t MonitorThread(void* self);
    uint32_t Run();
    // A WM_DEVICECHANGE of an interface: reported when well formed.
    void DeviceChange(WPARAM event, const void* broadcast);
    void UnregisterNotifications();

    IDeviceNotifications& _notifications;
    IDeviceEvents* _events = nullptr; // set before the thread starts
    KxEvent _ready;                   // the thread has set up or failed
    uint32_t _monitorPoolId = 0;      // owner's thread only
    HWND _window = nullptr;           // written by the thread before _ready
    void* _usbNotification = nullptr;      // the monitor thread's
    void* _functionNotification = nullptr; // the monitor thread's
};
