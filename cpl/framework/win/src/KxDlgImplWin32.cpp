/*
 * Runs a Win32 dialog from a template, modal or modeless, and turns its window messages into calls
 * on the attached dialog object. Open starts the window, and WM_INITDIALOG stores this object in
 * the window's user data, where later messages find it. DialogProc stops exceptions and hands
 * messages to RouteMessage, which passes notifications, commands and scrolling to their own
 * routers. Close records the result before the window goes, and WM_DESTROY clears the window
 * pointer that marks the dialog as open. Child controls are wrapped in adapters and filed by id
 * along the way.
 */
#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <vector>

#include "FrameworkInternal.h"
#include "kxdlg/DlgInitRecords.h"
#include "kxdlg/KxDlgAdapters.h"

namespace {

// The platform's dialog class (#32770), read as the name of its atom.
bool IsDialogClass(HWND window)
{
    return ClassNameOf(window) == L"#32770";
}

bool IsNoId(int id)
{
    // Static controls usually carry the id -1; the same id held in 16 bits reads 0xFFFF, so both
    // forms count as none.
    return id == -1 || id == 0xFFFF;
}

struct WalkContext {
    KxDlgMap* map;
};

BOOL CALLBACK FileOne(HWND window, LPARAM context)
{
    KxDlgMap* map = reinterpret_cast<WalkContext*>(context)->map;
    HWND parent = GetParent(window);
    int id = GetDlgCtrlID(window);
    // EnumChildWindows also visits grandchildren, such as the edit field inside a combo box, so a
    // window is filed only if its direct parent is a dialog. The first control with an id wins.
    // TRUE keeps the enumeration going.
    if (!parent || !IsDialogClass(parent) || IsNoId(id) || map->Find(static_cast<uint32_t>(id))) {
        return TRUE;
    }
    // For the main dialog this is the object InitDialog stored, which is why the user data must be
    // set before OnInit builds the map.
    auto* owner = reinterpret_cast<KxDlgImplWin32*>(GetWindowLongPtrW(parent, GWLP_USERDATA));
    IKxDlgCtrl* adapter = CreateAdapter(window, map, owner);
    if (adapter) {
        // The tab adapter files its pages' controls while it is made; an id
        // taken meanwhile keeps its first adapter.
        if (map->Find(static_cast<uint32_t>(id))) {
            delete adapter;
        } else {
            // An exception must not pass through the system's enumeration. The map did not take
            // the adapter, so it is deleted here.
            try {
                (*map)[static_cast<uint32_t>(id)] = adapter;
            } catch (...) {
                KxDlgTrace("KxDlg: no memory to file control %d\n", id);
                delete adapter;
            }
        }
    }
    return TRUE;
}

// Button types whose clicks are value changes: check boxes and radio buttons.
bool IsToggleClick(HWND control)
{
    // The low four bits are one number, not flags, so they are compared whole: BS_AUTORADIOBUTTON
    // is 9 and would otherwise seem to contain BS_DEFPUSHBUTTON, which is 1.
    LONG type = GetWindowLongW(control, GWL_STYLE) & 0xF;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

} // namespace

void FileControls(HWND dialogWindow, KxDlgMap* map)
{
    if (!dialogWindow || !map) {
        return;
    }
    // The context can live on the stack because EnumChildWindows returns only after its last
    // callback.
    WalkContext context{map};
    EnumChildWindows(dialogWindow, FileOne, reinterpret_cast<LPARAM>(&context));
}

void ApplyDialogInitData(HWND window, HINSTANCE instance, LPCWSTR templateName)
{
    // The initial list contents sit in a resource under the dialog template's own name. A template
    // without one is normal and ends here quietly.
    HRSRC found = FindResourceW(instance, templateName, MAKEINTRESOURCEW(240));
    if (!found) {
        return;
    }
    HGLOBAL loaded = LoadResource(instance, found);
    const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    size_t size = SizeofResource(instance, found);
    if (!bytes) {
        return;
    }
    bool truncated = false;
    // The records the reader returned are sent even if the data was cut short; the cut itself is
    // just traced.
    for (const KxDlgInitRecord& record : ReadDlgInitRecords(bytes, size, &truncated)) {
        // The data goes to the control as a terminated text of its own.
        if (record.message == CB_ADDSTRING || record.message == LB_ADDSTRING) {
            SendDlgItemMessageA(window, record.controlId, record.message, 0,
                                reinterpret_cast<LPARAM>(record.data.c_str()));
        } else {
            KxDlgTrace("KxDlg: dialog-initialisation message 0x%X for %u not sent\n", record.message,
                       record.controlId);
        }
    }
    if (truncated) {
        KxDlgTrace("KxDlg: dialog-initialisation data cut short\n");
    }
}

KxDlgImplWin32::KxDlgImplWin32(HINSTANCE instance, uint16_t templateId, HWND owner, uint32_t flags)
    : _templateId(templateId), _owner(owner), _instance(instance), _wantAllKeys(flags & 1)
{
}

KxDlgImplWin32::~KxDlgImplWin32()
{
    if (_window && IsWindow(_window)) {
        // A window that outlives this object then finds no user data, and DialogProc leaves its
        // messages to the default handling.
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    }
}

// Mode 0 is modal and returns the dialog's final result; the modeless path returns 0 once the
// window is shown. It must be called on the UI thread, since a window's messages go to the thread
// that made it, and not while a window is still open.
int32_t KxDlgImplWin32::Open(bool centre, IKxDlgCloseCallback* callback, void* data, int32_t mode)
{
    if (GetCurrentThreadId() != KxDlgUiThread()) {
        return KX_DLG_CREATE_FAILED;
    }
    if (_window) {
        return KX_DLG_ALREADY_OPEN;
    }
    _mode = mode;
    {
        // The lock covers the flag alone and is released before the dialog opens, because a modal
        // call blocks until the dialog ends.
        std::lock_guard<KxLock> hold(_lock);
        _closing = false;
    }
    _centre = centre;
    // A dialog that goes away without Close reports 2, the same number as IDCANCEL.
    _result = 2;
    _created = false;
    if (mode == 0) {
        INT_PTR answer = DialogBoxParamW(_instance, MAKEINTRESOURCEW(_templateId), _owner, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
        // InitDialog sets _created, so false means the window never got that far. The outcome is
        // otherwise taken from _result, which Close fills.
        if (!_created) {
            KxDlgTrace("KxDlg: DialogBoxParam(%u) failed: %lu\n", _templateId, GetLastError());
            _result = KX_DLG_CREATE_FAILED;
        }
        (void)answer;
        return _result;
    }
    // Stored before creation, because OnInit may already close the dialog, and Close then calls
    // back from inside CreateDialogParamW.
    _closeCallback = callback;
    _closeData = data;
    HWND window = CreateDialogParamW(_instance, MAKEINTRESOURCEW(_templateId), _owner, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    if (!_created) {
        KxDlgTrace("KxDlg: CreateDialogParam(%u) failed: %lu\n", _templateId, GetLastError());
        _closeCallback = nullptr;
        return KX_DLG_CREATE_FAILED;
    }
    // A Close during initialisation has destroyed the window, and WM_DESTROY has cleared _window.
    // The caller gets the value given to Close, for example KX_DLG_INIT_REFUSED when OnInit
    // returns false.
    if (!window || !_window) {
        return _result; // closed while it initialised
    }
    ShowWindow(window, SW_SHOW);
    return 0;
}

int32_t KxDlgImplWin32::DoModal(bool centre)
{
    return Open(centre, nullptr, nullptr, 0);
}

int32_t KxDlgImplWin32::Create(bool centre, IKxDlgCloseCallback* callback, void* data)
{
    return Open(centre, callback, data, 2);
}

int32_t KxDlgImplWin32::CreateOwned(bool centre, IKxDlgCloseCallback* callback, void* data)
{
    // The window is created as mode 2 and becomes mode 1 only when it is really open. A refused or
    // failed opening therefore leaves the owner enabled, and WM_DESTROY in mode 1 enables it
    // again.
    int32_t status = Create(centre, callback, data);
    if (status == 0) {
        _mode = 1;
        if (_owner) {
            EnableWindow(_owner, FALSE);
        }
    }
    return status;
}

void KxDlgImplWin32::Close(int32_t result)
{
    _result = result;
    if (!_window) {
        return;
    }
    {
        std::lock_guard<KxLock> hold(_lock);
        _closing = true;
    }
    // EndDialog just marks the modal loop to end. The window is destroyed after the dialog
    // procedure returns, so _window is still set when this returns.
    if (_mode == 0) {
        EndDialog(_window, result);
        return;
    }
    // Callback and data are copied and the member is cleared before DestroyWindow, so a second
    // Close from within OnDestroy cannot report twice. The callback runs last, when WM_DESTROY has
    // been handled, and no member is used after it.
    IKxDlgCloseCallback* callback = _closeCallback;
    void* data = _closeData;
    _closeCallback = nullptr;
    DestroyWindow(_window);
    if (callback) {
        callback->OnDialogClosed(_dialog, result, data);
    }
}

int32_t KxDlgImplWin32::SetCaption(const char* text)
{
    bool ok = false;
    std::wstring wide = WideFromUtf8(text, &ok);
    if (!ok || !_window || !SetWindowTextW(_window, wide.c_str())) {
        return KX_DLG_CAPTION_FAILED;
    }
    return 0;
}

void KxDlgImplWin32::Show(bool show)
{
    if (_window) {
        ShowWindow(_window, show ? SW_SHOW : SW_HIDE);
    }
}

bool KxDlgImplWin32::IsVisible()
{
    return _window && IsWindowVisible(_window);
}

void KxDlgImplWin32::BuildControlMap(HWND dialogWindow, KxDlgMap* map)
{
    FileControls(dialogWindow, map);
}

bool KxDlgImplWin32::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    return _window && PostMessageW(_window, message, wParam, lParam);
}

void KxDlgImplWin32::StartTimer(uint32_t period)
{
    // At most one timer runs per dialog: a new period replaces the old timer. Without a window
    // none is started.
    StopTimer();
    if (_window) {
        _timerId = ::SetTimer(_window, 1001, period, nullptr);
    }
}

void KxDlgImplWin32::StopTimer()
{
    if (_timerId && _window) {
        KillTimer(_window, _timerId);
    }
    // Cleared even when there is no window, as the system removes a window's timers along with it.
    _timerId = 0;
}

void KxDlgImplWin32::EnableCloseItem(bool enable)
{
    if (_window) {
        EnableMenuItem(GetSystemMenu(_window, FALSE), SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    }
}

void KxDlgImplWin32::NoteScrollValue(HWND trackbar, int32_t value)
{
    try {
        _trackers[trackbar].NoteValue(value);
    } catch (...) {
        KxDlgTrace("KxDlg: no memory to track a trackbar\n");
    }
}

INT_PTR KxDlgImplWin32::InitDialog(HWND window)
{
    // These three come before any call out: OnInit needs the window to build the control map,
    // Close needs it to destroy the window, and _created lets Open tell a refusal from a failed
    // creation.
    _window = window;
    _created = true;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // List and combo boxes are filled before OnInit, so the dialog already finds their items
    // there.
    ApplyDialogInitData(window, _instance, MAKEINTRESOURCEW(_templateId));
    if (!_dialog || !_dialog->OnInit()) {
        Close(KX_DLG_INIT_REFUSED);
        return FALSE;
    }
    if (_centre) {
        CentreWindow(window, _owner);
    }
    // FALSE tells the dialog manager that the focus has been placed; TRUE lets it choose the first
    // control.
    return _dialog->SetsFocus() ? FALSE : TRUE;
}

INT_PTR CALLBACK KxDlgImplWin32::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* impl = reinterpret_cast<KxDlgImplWin32*>(lParam);
        if (!impl) {
            return FALSE;
        }
        // An exception must not cross the system's call into this procedure, so it closes the
        // dialog with KX_DLG_NO_MEMORY as its result.
        try {
            return impl->InitDialog(window);
        } catch (...) {
            KxDlgTrace("KxDlg: exception in WM_INITDIALOG of template %u\n", impl->_templateId);
            impl->Close(KX_DLG_NO_MEMORY);
            return FALSE;
        }
    }
    // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, and those after WM_DESTROY
    // find no object here.
    auto* impl = reinterpret_cast<KxDlgImplWin32*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!impl) {
        return FALSE;
    }
    if (message == WM_GETDLGCODE && impl->_wantAllKeys) {
        // A dialog procedure's return value just says whether the message was handled; the actual
        // answer travels in DWLP_MSGRESULT.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, DLGC_WANTALLKEYS);
        return TRUE;
    }
    LRESULT result = 0;
    bool handled = false;
    try {
        handled = impl->RouteMessage(message, wParam, lParam, &result);
    } catch (...) {
        KxDlgTrace("KxDlg: exception in dialog message 0x%X\n", message);
        return FALSE;
    }
    if (!handled) {
        return FALSE;
    }
    // The WM_CTLCOLOR messages are the exception: the system reads their brush straight from the
    // return value.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        return static_cast<INT_PTR>(result);
    }
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

bool KxDlgImplWin32::RouteMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // With no dialog attached, as while KxDialog is being destroyed, the window's own bookkeeping
    // still runs.
    KxDialog* dialog = _dialog;
    auto onMessage = [&] { return dialog && dialog->OnMessage(message, wParam, lParam, result); };
    switch (message) {
    case WM_TIMER:
        if (dialog) {
            // The tick count wraps to 0 after about 49.7 days. Unsigned differences stay right
            // across the wrap: 5 minus 0xFFFFFFFB gives 10.
            dialog->OnTimer(GetTickCount());
        }
        return false;
    case WM_DESTROY:
        // The owner is enabled while this window still exists; otherwise the system might activate
        // another program's window when it goes.
        if (_mode == 1 && _owner) {
            EnableWindow(_owner, TRUE);
            SetForegroundWindow(_owner);
        }
        if (dialog) {
            // This has its own guard so that an exception cannot skip the clearing below, which
            // would leave Open answering KX_DLG_ALREADY_OPEN.
            try {
                dialog->OnDestroy();
            } catch (...) {
                KxDlgTrace("KxDlg: exception in OnDestroy of template %u\n", _templateId);
            }
        }
        _trackers.clear();
        // This follows OnDestroy because StopTimer needs _window to kill the timer.
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
        _window = nullptr;
        _timerId = 0;
        return false;
    case WM_NOTIFY:
        if (lParam) {
            RouteNotify(reinterpret_cast<const NMHDR*>(lParam));
        }
        return onMessage();
    case WM_COMMAND: {
        // Clicks clear this flag and end with RouteCommand's answer, while focus and change
        // notices are also offered to OnMessage.
        bool thenMessage = true;
        bool handled = RouteCommand(wParam, lParam, &thenMessage);
        return thenMessage ? onMessage() : handled;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The parameter is zero for the window's own scroll bars, which have no control to track.
        if (lParam) {
            RouteScroll(wParam, reinterpret_cast<HWND>(lParam));
        }
        return onMessage();
    default:
        return onMessage();
    }
}

bool KxDlgImplWin32::RouteNotify(const NMHDR* header)
{
    KxDialog* dialog = _dialog;
    if (!dialog) {
        return false;
    }
    int32_t id = static_cast<int32_t>(header->idFrom);
    if (header->code == static_cast<UINT>(TCN_SELCHANGING) || header->code == static_cast<UINT>(TCN_SELCHANGE)) {
        // Only our own tab adapters' items carry page records.
        auto* tab = dynamic_cast<KxHWNDTabAdapter*>(KxHWNDCtrlAdapter::FromWindow(header->hwndFrom));
        KxTabPage* page = tab ? tab->SelectedPage() : nullptr;
        // TCN_SELCHANGING arrives while the old tab is still selected and TCN_SELCHANGE after the
        // switch. Going from page 0 to page 2 hides 0, calls OnChange, then shows 2, so the dialog
        // can fill the new page before it is seen.
        if (header->code == static_cast<UINT>(TCN_SELCHANGING)) {
            if (page && page->window) {
                ShowWindow(page->window, SW_HIDE);
            }
        } else {
            dialog->OnChange(id, true);
            if (page && page->window) {
                ShowWindow(page->window, SW_SHOW);
            }
        }
    } else if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
        // State covers focus as well as selection and is reported for the row losing it and the
        // row gaining it, so one click can cause several OnChange calls.
        if (change->uChanged & LVIF_STATE) {
            dialog->OnChange(id, true);
        }
    }
    return false;
}

bool KxDlgImplWin32::RouteCommand(WPARAM wParam, LPARAM lParam, bool* thenMessage)
{
    KxDialog* dialog = _dialog;
    if (!dialog) {
        return false;
    }
    int32_t id = LOWORD(wParam);
    UINT code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (!control) {
        code = 0; // a menu or an accelerator: a command
    }
    switch (code) {
    case EN_KILLFOCUS:
    case CBN_KILLFOCUS:
    case BN_KILLFOCUS:
        dialog->OnFocus(id, false);
        return false;
    case EN_SETFOCUS:
    case CBN_SETFOCUS:
    case BN_SETFOCUS:
        dialog->OnFocus(id, true);
        return false;
    case CBN_SELCHANGE:
        // The system updates the edit field only after CBN_SELCHANGE, so the chosen text is copied
        // there now; OnChange would otherwise read the old text. The low two bits hold the combo
        // type, and a drop-down list has no edit field to fill.
        if ((GetWindowLongW(control, GWL_STYLE) & 3) != CBS_DROPDOWNLIST) {
            LRESULT item = SendMessageW(control, CB_GETCURSEL, 0, 0);
            LRESULT length = item >= 0 ? SendMessageW(control, CB_GETLBTEXTLEN, item, 0) : CB_ERR;
            if (length >= 0) {
                // The length leaves out the terminating zero: an item "abc" reports 3 and needs 4.
                std::wstring text(static_cast<size_t>(length) + 1, L'\0');
                SendMessageW(control, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text.data()));
                // Setting the text can send CBN_EDITCHANGE back here, and the flag holds back its
                // OnChange. The former value is restored, so a change begun under the flag stays
                // silent as a whole.
                bool before = _programmaticText;
                _programmaticText = true;
                SetWindowTextW(control, text.c_str());
                _programmaticText = before;
            }
        }
        if (!_programmaticText) {
            dialog->OnChange(id, true);
        }
        return false;
    case CBN_EDITCHANGE:
    case EN_CHANGE:
        if (!_programmaticText) {
            dialog->OnChange(id, true);
        }
        return false;
    case BN_CLICKED:
        *thenMessage = false;
        if (control && IsToggleClick(control)) {
            KxWin32Siblings siblings;
            LONG type = GetWindowLongW(control, GWL_STYLE) & 0xF;
            HWND reported = control;
            // A radio group is reported under its leader's id: with buttons 10, 11 and 12 led by
            // 10, a click on 12 gives OnChange(10).
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                reported = static_cast<HWND>(FindRadioGroupLeader(siblings, control));
            }
            dialog->OnChange(GetDlgCtrlID(reported), true);
            return false;
        }
        if (id == IDOK) {
            if (dialog->OnOK()) {
                Close(IDOK);
            }
            return false;
        }
        // Escape and the title bar's close button normally arrive as IDCANCEL too, through the
        // dialog manager, so a false from OnCancel keeps the dialog open for them as well.
        if (id == IDCANCEL) {
            if (dialog->OnCancel()) {
                Close(IDCANCEL);
            }
            return false;
        }
        return dialog->OnCommand(id);
    default:
        return false;
    }
}

void KxDlgImplWin32::RouteScroll(WPARAM wParam, HWND control)
{
    bool deferred = GetWindowLongW(control, GWL_STYLE) & KX_DLG_DEFERRED_STYLE;
    // The trackbar is asked for its position because wParam carries one only for thumb movements,
    // and then in just 16 bits.
    int32_t position = static_cast<int32_t>(SendMessageW(control, TBM_GETPOS, 0, 0));
    bool notify = false;
    try {
        notify = _trackers[control].OnRequest(LOWORD(wParam), deferred, position);
    } catch (...) {
        KxDlgTrace("KxDlg: no memory to track a trackbar\n");
    }
    // This stays outside the try, so an exception from the dialog is not traced as lack of memory;
    // DialogProc catches it.
    if (notify && _dialog) {
        _dialog->OnChange(GetDlgCtrlID(control), true);
    }
}
