#include "HotPlugMonitor_Win.h"

#include <dbt.h>

#include <cstddef>
#include <string>

#include "conduix/DeviceTree.h"
#include "kxutil/KxThreadPool.h"
#include "kxutil/KxTrace.h"

namespace {

GUID ToGuid(const KxGuid& guid) {
    GUID out;
    static_assert(sizeof out == sizeof guid);
    memcpy(&out, &guid, sizeof out);
    return out;
}

const GUID kUsbClass = ToGuid(UsbDeviceInterfaceGuid);
const GUID kFunctionClass = ToGuid(DeviceInterfaceGuid);

void TraceError(const char* what, DWORD error) {
    char text[256] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, sizeof text - 1, nullptr) == 0) {
        text[0] = 0;
    }
    KxTrace(KxTraceLevel::Error, "hot-plug monitor: %s failed (%lu) %s", what,
            static_cast<unsigned long>(error), text);
}

// The name of an interface broadcast, whole: false when the record is too
// short for its class and name, or the name has no terminator inside the
// record and within kMonitorMaxPathChars.
bool BroadcastName(const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast, std::u16string* name) {
    const size_t offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (broadcast->dbcc_size <= offset) {
        return false;
    }
    const size_t capacity = (broadcast->dbcc_size - offset) / sizeof(wchar_t);
    const wchar_t* text = broadcast->dbcc_name;
    for (size_t i = 0; i < capacity && i <= kMonitorMaxPathChars; ++i) {
        if (text[i] == 0) {
            if (i == 0) {
                return false;
            }
            name->assign(reinterpret_cast<const char16_t*>(text), i);
            return true;
        }
    }
    return false;
}

} // namespace

HotPlugMonitor_Win::~HotPlugMonitor_Win() {
    if (_monitorPoolId != 0) {
        KxThreadPool::Instance()->RemoveThread(_monitorPoolId);
    }
}

bool HotPlugMonitor_Win::Start(IDeviceEvents& events) {
    Stop();
    _events = &events;
    _ready.Reset();
    _monitorPoolId = KxThreadPool::Instance()->StartThread(&HotPlugMonitor_Win::MonitorThread, this);
    if (_monitorPoolId == 0) {
        _events = nullptr;
        return false;
    }
    _ready.Wait();
    _ready.Reset();
    return true;
}

void HotPlugMonitor_Win::Stop() {
    if (_window) {
        // Handled on the monitor's thread before this returns.
        SendMessageW(_window, kMonitorStopMessage, 0, 0);
    }
    if (_monitorPoolId != 0) {
        KxThreadPool::Instance()->StopThread(_monitorPoolId);
        _monitorPoolId = 0;
    }
    _window = nullptr;
    _events = nullptr;
}

uint32_t HotPlugMonitor_Win::MonitorThread(void* self) {
    return static_cast<HotPlugMonitor_Win*>(self)->Run();
}

uint32_t HotPlugMonitor_Win::Run() {
    // The module that holds this code (the DLL), counted while the class lives.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&HotPlugMonitor_Win::MonitorWindowProc),
                            &module)) {
        TraceError("GetModuleHandleExW", GetLastError());
        _ready.Set();
        return 0;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &HotPlugMonitor_Win::MonitorWindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kMonitorClassName;
    if (!RegisterClassExW(&windowClass)) {
        const DWORD error = GetLastError();
        if (error != 0 && error != ERROR_CLASS_ALREADY_EXISTS) {
            TraceError("RegisterClassExW", error);
            FreeLibrary(module);
            _ready.Set();
            return 0;
        }
    }
    HWND window = CreateWindowExW(0, kMonitorClassName, L"", WS_POPUP, 0, 0, 1, 1, HWND_MESSAGE,
                                  nullptr, module, nullptr);
    if (!window) {
        TraceError("CreateWindowExW", GetLastError());
        _ready.Set();
    } else {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DWORD error = 0;
        _usbNotification = _notifications.Register(window, kUsbClass, &error);
        if (_usbNotification) {
            _functionNotification = _notifications.Register(window, kFunctionClass, &error);
        }
        if (!_usbNotification || !_functionNotification) {
            TraceError("RegisterDeviceNotificationW", error);
            UnregisterNotifications();
            _ready.Set();
            DestroyWindow(window);
        } else {
            _window = window;
            _ready.Set();
            MSG message;
            for (;;) {
                const BOOL got = GetMessageW(&message, nullptr, 0, 0);
                if (got == 0 || got == -1) {
                    break;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    UnregisterClassW(kMonitorClassName, module);
    FreeLibrary(module);
    return 0;
}

void HotPlugMonitor_Win::UnregisterNotifications() {
    if (_functionNotification) {
        _notifications.Unregister(_functionNotification);
        _functionNotification = nullptr;
    }
    if (_usbNotification) {
        _notifications.Unregister(_usbNotification);
        _usbNotification = nullptr;
    }
}

void HotPlugMonitor_Win::DeviceChange(WPARAM event, const void* data) {
    if (!data || !_events) {
        return;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_size < sizeof(DEV_BROADCAST_HDR) ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        return;
    }
    const auto* broadcast = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    std::u16string path;
    if (!BroadcastName(broadcast, &path)) {
        KxTrace(KxTraceLevel::Warning, "hot-plug monitor: a notification without a whole name");
        return;
    }
    const bool usb = IsEqualGUID(broadcast->dbcc_classguid, kUsbClass) != 0;
    const bool function = IsEqualGUID(broadcast->dbcc_classguid, kFunctionClass) != 0;
    if (event == DBT_DEVICEARRIVAL) {
        if (usb) {
            _events->DeviceArrived(path.c_str());
        } else if (function) {
            _events->FunctionInterfaceArrived(path.c_str());
        }
    } else if (event == DBT_DEVICEREMOVECOMPLETE && usb) {
        _events->DeviceRemoved(path.c_str());
    }
}

LRESULT CALLBACK HotPlugMonitor_Win::MonitorWindowProc(HWND window, UINT message, WPARAM wParam,
                                                       LPARAM lParam) {
    auto* self = reinterpret_cast<HotPlugMonitor_Win*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && self) {
        self->DeviceChange(wParam, reinterpret_cast<const void*>(lParam));
    } else if (message == kMonitorStopMessage && self) {
        // Registrations go before the window they deliver to.
        self->UnregisterNotifications();
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
