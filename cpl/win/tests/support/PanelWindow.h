// The panel's window as a test finds and drives it from another thread or process.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <map>

inline constexpr wchar_t kPanelCaption[] = L"TORVIX Control Panel - 2.00.0.0";

// The descendant of top with the control id, or null.
HWND Descendant(HWND top, int id);
// The panel's window once shown, looked for for at most 15 s; null when none came.
HWND WaitForPanel();
// The trackbar's thumb centres at positions 1 ... 6; the thumb is left at from.
class TrackbarDrag {
  public:
    TrackbarDrag(HWND trackbar, int from);
    // Presses the thumb at from, moves it through path and releases it at the last.
    void Drag(int from, std::initializer_list<int> path) const;

  private:
    HWND _trackbar;
    std::map<int, int> _x;
    int _y = 0;
};
