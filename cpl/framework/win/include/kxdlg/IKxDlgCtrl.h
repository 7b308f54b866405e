// The one control interface of framework dialogs. Texts are UTF-8; statuses
// are KxDlgStatus codes (0 success).
#pragma once

#include <cstdint>

#include <windows.h>

class IKxDlgCtrl {
  public:
    virtual ~IKxDlgCtrl() = default;
    virtual int32_t GetId() = 0; // 0 without a window
    virtual HWND GetHwnd() = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() = 0;
    // The control's number: selection, position, check state or page.
    virtual int32_t SetValue(int32_t value) = 0;
    virtual int32_t GetValue() = 0;
    // false: remember the value; true: set it back when it differs.
    virtual void Baseline(bool restore) = 0;
    virtual int32_t SetText(const char* text) = 0;
    // *length: the buffer's size in, the text's byte count + 1 out; a null
    // buffer asks for the size.
    virtual int32_t GetText(char* buffer, uint32_t* length) = 0;
    // Control-specific operations, numbered per adapter.
    virtual int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) = 0;
    virtual int32_t Reserved1() = 0;
    virtual int32_t Reserved2() = 0;
    // The status of the last value or command operation.
    virtual int32_t GetLastError() = 0;
};
