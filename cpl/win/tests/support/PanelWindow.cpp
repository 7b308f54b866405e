#include "PanelWindow.h"

#include <commctrl.h>

HWND Descendant(HWND top, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        top,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) == s->id) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForPanel() {
    HWND window = nullptr;
    for (int i = 0; i < 1500 && (window == nullptr || !IsWindowVisible(window)); ++i) {
        window = FindWindowW(nullptr, kPanelCaption);
        if (window == nullptr || !IsWindowVisible(window)) {
            Sleep(10);
        }
    }
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

TrackbarDrag::TrackbarDrag(HWND trackbar, int from) : _trackbar(trackbar) {
    RECT thumb{};
    for (int v = 1; v <= 6; ++v) {
        SendMessageW(trackbar, TBM_SETPOS, TRUE, v);
        SendMessageW(trackbar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        _x[v] = (thumb.left + thumb.right) / 2;
    }
    SendMessageW(trackbar, TBM_SETPOS, TRUE, from);
    _y = (thumb.top + thumb.bottom) / 2;
}

void TrackbarDrag::Drag(int from, std::initializer_list<int> path) const {
    SendMessageW(_trackbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(_x.at(from), _y));
    int last = from;
    for (int v : path) {
        SendMessageW(_trackbar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(_x.at(v), _y));
        last = v;
    }
    SendMessageW(_trackbar, WM_LBUTTONUP, 0, MAKELPARAM(_x.at(last), _y));
}
