// "KXMETER": a segmented level meter window class, and its adapter.
// Style bit 0x80000 (KX_METER_SOLID_STYLE) draws one solid bar.
#pragma once

#include <cstdint>

#include <windows.h>

#include "kxdlg/IKxDlgCtrl.h"
#include "kxdlg/KxDialog.h"
#include "kxdlg/MeterGeometry.h"

inline constexpr wchar_t KX_METER_CLASS[] = L"KXMETER";

enum : UINT {
    MTR_SETRANGE = 2025,   // wParam: two 16-bit bounds; lParam: resize the window
    MTR_GETRANGE = 2026,   // maximum << 16 | minimum
    MTR_SETVALUE = 2027,   // wParam: value; lParam: redraw
    MTR_GETVALUE = 2028,
    MTR_SETZONES = 2029,   // wParam: low 16 bits warn, high 16 bits over; lParam: redraw
    MTR_GETZONES = 2030,   // over << 16 | warn
    MTR_SETBKCOLOR = 2031, // wParam: COLORREF; lParam: redraw; answers the previous one
    MTR_GETBARRECT = 2032, // lParam: RECT*
};

// The class and its drawing objects; registering again is harmless.
bool RegisterMeterClass(HINSTANCE instance);
void UnregisterMeterClass(HINSTANCE instance);

// The adapter factory of dialogs that hold meters.
IKxDlgCtrl* KxMeterAdapterFactory(HWND window, void* context, KxDlgImplWin32* owner);

class KxHWNDMeterAdapter : public IKxDlgCtrl {
  public:
    explicit KxHWNDMeterAdapter(HWND window) : _window(window) {}
    int32_t GetId() override;
    HWND GetHwnd() override { return _window; }
    void Enable(bool enable) override;
    bool IsEnabled() override;
    void Show(bool show) override;
    bool IsVisible() override;
    int32_t SetValue(int32_t value) override;
    int32_t GetValue() override;
    void Baseline(bool) override { _lastError = -3; }
    int32_t SetText(const char*) override { return -3; }
    int32_t GetText(char* buffer, uint32_t* length) override;
    // 101 (a, b): range, resizing; 102 (a warn, b over): zones.
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override;
    int32_t Reserved1() override { return KX_DLG_UNSUPPORTED; }
    int32_t Reserved2() override { return KX_DLG_UNSUPPORTED; }
    int32_t GetLastError() override { return _lastError; }

  private:
    HWND _window;
    int32_t _lastError = 0;
};
