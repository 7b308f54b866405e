/*
 * Gives the controls of a dialog one common interface for value, text, state and commands.
 * CreateAdapter picks an adapter for a window; the base constructor then subclasses that window,
 * so messages pass AdapterProc and FilterMessage before the control's former procedure. Value
 * setters compare with the current value first and report a change to the owner's dialog. Value
 * and command calls leave their outcome in _lastError, which tells a failed read from a real -1 or
 * 0. The adapter detaches when it is deleted or when its window gets WM_NCDESTROY, whichever comes
 * first.
 */
#include <windows.h>
#include <commctrl.h>

#include <utility>

#include "FrameworkInternal.h"
#include "kxdlg/AdapterKind.h"
#include "kxdlg/DlgText.h"
#include "kxdlg/KxDlgAdapters.h"

namespace {

constexpr UINT kKeepPlace = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;

// Sets the owner's programmatic-text flag for one scope and puts the previous
// state back on every way out.
class ProgrammaticText {
  public:
    // A null owner turns the guard into a no-op. The old state is read before the flag is set, so
    // an inner guard puts back true, not false.
    explicit ProgrammaticText(KxDlgImplWin32* owner) : _owner(owner)
    {
        if (_owner) {
            _before = _owner->ProgrammaticText();
            _owner->SetProgrammaticText(true);
        }
    }
    ~ProgrammaticText()
    {
        if (_owner) {
            _owner->SetProgrammaticText(_before);
        }
    }
    ProgrammaticText(const ProgrammaticText&) = delete;
    ProgrammaticText& operator=(const ProgrammaticText&) = delete;

  private:
    KxDlgImplWin32* _owner;
    bool _before = false;
};

} // namespace

// Asks the factory given to StartDialogFramework first. Without one, or when it answers null for
// this window, a built-in adapter is chosen from dialog code, style and class name. The result is
// null when no kind fits.
IKxDlgCtrl* CreateAdapter(HWND window, KxDlgMap* map, KxDlgImplWin32* owner)
{
    void* context = nullptr;
    if (KxDlgAdapterFactory factory = KxDlgFactory(&context)) {
        if (IKxDlgCtrl* made = factory(window, context, owner)) {
            return made;
        }
    }
    UINT code = static_cast<UINT>(SendMessageW(window, WM_GETDLGCODE, 0, 0));
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    switch (ChooseAdapterKind(code, style, AsU16(ClassNameOf(window)))) {
    case KxAdapterKind::Plain:
        return new KxHWNDCtrlAdapter(window, owner);
    case KxAdapterKind::StaticImage:
        return new KxHWNDStaticImageAdapter(window, owner);
    case KxAdapterKind::Button:
        return new KxHWNDButtonAdapter(window, owner);
    case KxAdapterKind::Toggle:
        return new KxHWNDToggleAdapter(window, owner);
    case KxAdapterKind::Radio:
        return new KxHWNDRadioAdapter(window, owner);
    case KxAdapterKind::ComboBox:
        return new KxHWNDComboBoxAdapter(window, owner);
    case KxAdapterKind::EditBox:
        return new KxHWNDEditBoxAdapter(window, owner);
    case KxAdapterKind::Tab:
        return new KxHWNDTabAdapter(window, map, owner);
    case KxAdapterKind::ListView:
        return new KxHWNDListViewAdapter(window, owner);
    case KxAdapterKind::Progress:
        return new KxHWNDProgressAdapter(window, owner);
    case KxAdapterKind::Slider:
        return new KxHWNDSliderAdapter(window, owner);
    case KxAdapterKind::None:
        break;
    }
    return nullptr;
}

// The user data is stored before the procedure is swapped, because AdapterProc answers 0 to a
// message while it finds no adapter there. Messages arriving during this constructor reach the
// base FilterMessage, as the derived part does not exist yet.
KxHWNDCtrlAdapter::KxHWNDCtrlAdapter(HWND window, KxDlgImplWin32* owner) : _window(window), _owner(owner)
{
    if (!_window) {
        return;
    }
    SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    _previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AdapterProc)));
    SetWindowPos(_window, nullptr, 0, 0, 0, 0, kKeepPlace);
}

KxHWNDCtrlAdapter::~KxHWNDCtrlAdapter()
{
    if (_window && IsWindow(_window)) {
        LetGo();
    }
}

// The former procedure goes back before the user data is cleared; in the other order, a message in
// between would find no adapter and be answered 0. The object may outlive this call with a null
// _window.
void KxHWNDCtrlAdapter::LetGo()
{
    if (_previous) {
        SetWindowLongPtrW(_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_previous));
    }
    SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    SetWindowPos(_window, nullptr, 0, 0, 0, 0, kKeepPlace);
    _window = nullptr;
    _owner = nullptr;
}

// The procedure is checked first, because the user data of a window without AdapterProc may hold
// something other than an adapter.
KxHWNDCtrlAdapter* KxHWNDCtrlAdapter::FromWindow(HWND window)
{
    if (!window || reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) != AdapterProc) {
        return nullptr;
    }
    return reinterpret_cast<KxHWNDCtrlAdapter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// A filter that returns true ends the message with its own result; otherwise, or after an
// exception, the former procedure handles it. Exceptions are caught here because they must not
// unwind into the system code that calls window procedures.
LRESULT CALLBACK KxHWNDCtrlAdapter::AdapterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* adapter = reinterpret_cast<KxHWNDCtrlAdapter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!adapter) {
        return 0;
    }
    // The filter may end the dialog and with it the adapter: nothing of the
    // adapter is used after it answers.
    WNDPROC previous = adapter->_previous;
    try {
        LRESULT result = 0;
        if (adapter->FilterMessage(message, wParam, lParam, &result)) {
            return result;
        }
    } catch (...) {
        KxDlgTrace("KxDlg: exception in the adapter of control %d, message 0x%X\n", GetDlgCtrlID(window), message);
    }
    LRESULT result = CallWindowProcW(previous, window, message, wParam, lParam);
    // This is the last message a window gets, so the former procedure sees it before the adapter
    // detaches. The adapter is looked up again because the pointer from above may be deleted by
    // now; its destructor clears the user data.
    if (message == WM_NCDESTROY) {
        if (KxHWNDCtrlAdapter* still = reinterpret_cast<KxHWNDCtrlAdapter*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            still->LetGo();
        }
    }
    return result;
}

int32_t KxHWNDCtrlAdapter::Fail(int32_t status)
{
    _lastError = status;
    return status;
}

int32_t KxHWNDCtrlAdapter::Succeed()
{
    _lastError = 0;
    return 0;
}

// Setters call this themselves, since BM_SETCHECK, PBM_SETPOS and TBM_SETPOS send the parent no
// notification. Without an owner or a dialog the change goes unreported.
void KxHWNDCtrlAdapter::ReportProgramChange()
{
    if (_owner && _owner->Dialog()) {
        _owner->Dialog()->OnChange(GetId(), false);
    }
}

int32_t KxHWNDCtrlAdapter::GetId()
{
    return CtrlId(_window);
}

void KxHWNDCtrlAdapter::Enable(bool enable)
{
    CtrlEnable(_window, enable);
}

bool KxHWNDCtrlAdapter::IsEnabled()
{
    return CtrlIsEnabled(_window);
}

void KxHWNDCtrlAdapter::Show(bool show)
{
    CtrlShow(_window, show);
}

bool KxHWNDCtrlAdapter::IsVisible()
{
    return CtrlIsVisible(_window);
}

int32_t KxHWNDCtrlAdapter::SetValue(int32_t)
{
    return Fail(KX_DLG_UNSUPPORTED);
}

int32_t KxHWNDCtrlAdapter::GetValue()
{
    Fail(KX_DLG_UNSUPPORTED);
    return 0;
}

int32_t KxHWNDCtrlAdapter::Command(int32_t, int32_t, int32_t, float, float, void*, void*)
{
    Fail(KX_DLG_UNSUPPORTED);
    return -1;
}

bool KxHWNDCtrlAdapter::FilterMessage(UINT, WPARAM, LPARAM, LRESULT*)
{
    return false;
}

// Remembers the value, or puts it back if it differs: after remembering 3, finding 5 leads to
// SetValue(3), while finding 3 sends nothing. Both calls are virtual, so an adapter that overrides
// them needs no code here.
void KxHWNDCtrlAdapter::Baseline(bool restore)
{
    if (!restore) {
        _baseline = GetValue();
    } else if (GetValue() != _baseline) {
        SetValue(_baseline);
    }
}

// The programmatic flag stays set through the dialog's OnChange call, so handlers run meanwhile
// can see that code made the change. The status is returned without being kept in _lastError. Null
// text gives KX_DLG_NO_MEMORY, like a failed conversion.
int32_t KxHWNDCtrlAdapter::SetText(const char* text)
{
    ProgrammaticText programmatic(_owner);
    if (!_window) {
        return KX_DLG_NO_WINDOW;
    }
    bool ok = false;
    std::wstring wide = WideFromUtf8(text, &ok);
    if (!ok) {
        return KX_DLG_NO_MEMORY;
    }
    std::u16string expanded = ExpandLineFeeds(AsU16(wide));
    if (!SetWindowTextW(_window, reinterpret_cast<const wchar_t*>(expanded.c_str()))) {
        KxDlgTrace("KxDlg: SetWindowText of control %d failed: %lu\n", GetId(), ::GetLastError());
        return KX_DLG_SET_FAILED;
    }
    ReportProgramChange();
    return 0;
}

int32_t KxHWNDCtrlAdapter::GetText(char* buffer, uint32_t* length)
{
    if (!_window) {
        if (length) {
            *length = 0;
        }
        return KX_DLG_NO_WINDOW;
    }
    bool failed = false;
    std::wstring wide = WindowText(_window, &failed);
    // Empty text is a valid reading, so failure needs its own flag. The capacity in *length is
    // tested before 1, the size of a lone terminator, overwrites it.
    if (wide.empty() && failed) {
        if (length) {
            if (buffer && *length > 0) {
                buffer[0] = 0;
            }
            *length = 1;
        }
        return KX_DLG_GET_FAILED;
    }
    bool ok = false;
    std::string utf8 = Utf8FromWide(wide, &ok);
    if (!ok) {
        return KX_DLG_NO_MEMORY;
    }
    return CopyFoldedText(utf8, buffer, length);
}

// Push buttons.

int32_t KxHWNDButtonAdapter::Command(int32_t op, int32_t a, int32_t, float, float, void*, void*)
{
    if (op != 1) {
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
    if (!_window) {
        return Fail(KX_DLG_NO_WINDOW);
    }
    HWND parent = GetParent(_window);
    int id = GetDlgCtrlID(_window);
    LRESULT current = SendMessageW(parent, DM_GETDEFID, 0, 0);
    // DM_GETDEFID answers with DC_HASDEFID in the high word and the default button's id in the low
    // word, so both must match.
    bool isDefault = HIWORD(current) == DC_HASDEFID && LOWORD(current) == id;
    if (a) {
        SendMessageW(parent, DM_SETDEFID, id, 0);
        SendMessageW(_window, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    } else if (isDefault) {
        // Runs just when this button is the default, which leaves another button's default role
        // alone. DM_SETDEFID updates the dialog, BM_SETSTYLE the button's own look.
        SendMessageW(parent, DM_SETDEFID, 0, 0);
        SendMessageW(_window, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    return Succeed();
}

// Toggles.

int32_t KxHWNDToggleAdapter::GetValue()
{
    if (!_window) {
        Fail(KX_DLG_GET_FAILED);
        return -1;
    }
    Succeed();
    return SendMessageW(_window, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

int32_t KxHWNDToggleAdapter::SetValue(int32_t value)
{
    if (!_window) {
        return Fail(KX_DLG_SET_FAILED);
    }
    // Values above zero mean on: 5 becomes 1 and -3 becomes 0.
    int32_t wanted = value > 0 ? 1 : 0;
    if (GetValue() != wanted) {
        SendMessageW(_window, BM_SETCHECK, wanted ? BST_CHECKED : BST_UNCHECKED, 0);
        ReportProgramChange();
    }
    return Succeed();
}

// Radio groups.

std::vector<HWND> KxHWNDRadioAdapter::Group() const
{
    // Collected anew on each call, so buttons created or removed in between are seen. A null
    // window gives an empty group, which makes GetValue and SetValue fail.
    std::vector<HWND> group;
    if (_window) {
        KxWin32Siblings siblings;
        for (void* w : CollectRadioGroup(siblings, _window)) {
            group.push_back(static_cast<HWND>(w));
        }
    }
    return group;
}

int32_t KxHWNDRadioAdapter::GetValue()
{
    std::vector<HWND> group = Group();
    for (size_t i = 0; i < group.size(); ++i) {
        if (SendMessageW(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) {
            Succeed();
            return static_cast<int32_t>(i);
        }
    }
    Fail(KX_DLG_GET_FAILED);
    return -1;
}

int32_t KxHWNDRadioAdapter::SetValue(int32_t value)
{
    std::vector<HWND> group = Group();
    if (value < 0 || static_cast<size_t>(value) >= group.size()) {
        return Fail(KX_DLG_SET_FAILED);
    }
    if (GetValue() == value) {
        return Succeed();
    }
    // BM_SETCHECK does not clear the other buttons as a click does, so each is set: value 2 in a
    // group of three unchecks 0 and 1 and checks 2.
    for (size_t i = 0; i < group.size(); ++i) {
        SendMessageW(group[i], BM_SETCHECK, static_cast<int32_t>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ReportProgramChange();
    return Succeed();
}

void KxHWNDRadioAdapter::Show(bool show)
{
    for (HWND w : Group()) {
        ShowWindow(w, show ? SW_SHOW : SW_HIDE);
    }
}

// Edit boxes.

KxHWNDEditBoxAdapter::KxHWNDEditBoxAdapter(HWND window, KxDlgImplWin32* owner) : KxHWNDCtrlAdapter(window, owner)
{
    // Finds the sibling up-down control whose buddy is this edit box, so that Enable, Show and the
    // range check treat the two as a pair. The buddy must be set before the adapter is made, as
    // this search is not repeated.
    HWND parent = window ? GetParent(window) : nullptr;
    for (HWND w = parent ? GetWindow(parent, GW_CHILD) : nullptr; w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (ClassNameOf(w) == UPDOWN_CLASSW && reinterpret_cast<HWND>(SendMessageW(w, UDM_GETBUDDY, 0, 0)) == window) {
            _upDown = w;
            break;
        }
    }
}

void KxHWNDEditBoxAdapter::Enable(bool enable)
{
    KxHWNDCtrlAdapter::Enable(enable);
    if (_upDown) {
        EnableWindow(_upDown, enable);
    }
}

void KxHWNDEditBoxAdapter::Show(bool show)
{
    KxHWNDCtrlAdapter::Show(show);
    if (_upDown) {
        ShowWindow(_upDown, show ? SW_SHOW : SW_HIDE);
    }
}

int32_t KxHWNDEditBoxAdapter::GetValue()
{
    int32_t value = 0;
    if (!_window || !ParseEditNumber(AsU16(WindowText(_window)), &value)) {
        Fail(KX_DLG_GET_FAILED);
        return -1;
    }
    Succeed();
    return value;
}

int32_t KxHWNDEditBoxAdapter::SetValue(int32_t value)
{
    if (!_window) {
        return Fail(KX_DLG_SET_FAILED);
    }
    int32_t current = 0;
    // Compares numbers, not text, so text that already stands for value is left as typed and no
    // change is reported.
    if (ParseEditNumber(AsU16(WindowText(_window)), &current) && current == value) {
        return Succeed();
    }
    std::u16string text = FormatEditNumber(value);
    std::string utf8(text.begin(), text.end()); // digits and a sign only
    return Fail(SetText(utf8.c_str()) == 0 ? 0 : KX_DLG_SET_FAILED);
}

int32_t KxHWNDEditBoxAdapter::Command(int32_t op, int32_t a, int32_t, float, float, void*, void*)
{
    if (!_window) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    switch (op) {
    case 1:
        SendMessageW(_window, EM_SETREADONLY, a != 0, 0);
        return Succeed();
    case 2:
        SendMessageW(_window, EM_LIMITTEXT, static_cast<WPARAM>(a), 0);
        return Succeed();
    case 3: {
        LONG style = GetWindowLongW(_window, GWL_STYLE);
        SetWindowLongW(_window, GWL_STYLE, a ? style | ES_NUMBER : style & ~ES_NUMBER);
        return Succeed();
    }
    default:
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
}

// When focus leaves, brings the number into the up-down control's range: with 0 to 100, 150
// becomes 100 and -5 becomes 0, reported through SetValue. Text that does not parse stays.
// Returning false lets the edit box still handle the message.
bool KxHWNDEditBoxAdapter::FilterMessage(UINT message, WPARAM, LPARAM, LRESULT*)
{
    if (message == WM_KILLFOCUS && _upDown) {
        int32_t low = 0, high = 0, value = 0;
        SendMessageW(_upDown, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
        // An up-down range may run downwards, such as 100 to 0; the test below needs the smaller
        // end in low.
        if (low > high) {
            std::swap(low, high);
        }
        if (ParseEditNumber(AsU16(WindowText(_window)), &value) && (value < low || value > high)) {
            SetValue(value < low ? low : high);
        }
    }
    return false;
}

// Progress bars.

int32_t KxHWNDProgressAdapter::GetValue()
{
    if (!_window) {
        Fail(KX_DLG_GET_FAILED);
        return -1;
    }
    Succeed();
    return static_cast<int32_t>(SendMessageW(_window, PBM_GETPOS, 0, 0));
}

int32_t KxHWNDProgressAdapter::SetValue(int32_t value)
{
    if (!_window) {
        return Fail(KX_DLG_SET_FAILED);
    }
    if (GetValue() != value) {
        SendMessageW(_window, PBM_SETPOS, static_cast<WPARAM>(value), 0);
        ReportProgramChange();
    }
    return Succeed();
}

int32_t KxHWNDProgressAdapter::Command(int32_t op, int32_t a, int32_t b, float, float, void*, void*)
{
    if (op != 1) {
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
    if (!_window) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    SendMessageW(_window, PBM_SETRANGE32, static_cast<WPARAM>(a), b);
    return Succeed();
}

// Trackbars.

KxHWNDSliderAdapter::KxHWNDSliderAdapter(HWND window, KxDlgImplWin32* owner) : KxHWNDCtrlAdapter(window, owner)
{
    if (_window && _owner) {
        _owner->NoteScrollValue(_window, static_cast<int32_t>(SendMessageW(_window, TBM_GETPOS, 0, 0)));
    }
}

int32_t KxHWNDSliderAdapter::GetValue()
{
    if (!_window) {
        Fail(KX_DLG_GET_FAILED);
        return -1;
    }
    Succeed();
    return static_cast<int32_t>(SendMessageW(_window, TBM_GETPOS, 0, 0));
}

int32_t KxHWNDSliderAdapter::SetValue(int32_t value)
{
    if (!_window) {
        return Fail(KX_DLG_SET_FAILED);
    }
    if (GetValue() != value) {
        SendMessageW(_window, TBM_SETPOS, TRUE, value);
        InvalidateRect(_window, nullptr, TRUE);
        if (_owner) {
            // The position is read back because the trackbar keeps it within its range: with 0 to
            // 10, asking for 15 notes 10.
            _owner->NoteScrollValue(_window, GetValue());
        }
        ReportProgramChange();
    }
    return Succeed();
}

int32_t KxHWNDSliderAdapter::Command(int32_t op, int32_t a, int32_t b, float, float, void*, void*)
{
    if (!_window && (op == 1 || op == 2)) {
        Fail(KX_DLG_NO_WINDOW);
        return -1;
    }
    switch (op) {
    case 1:
        _detent.Set(a, b);
        return Succeed();
    case 2:
        // The first message skips the redraw and the second does it. A new range can push the
        // thumb, as a minimum of 5 moves position 2 to 5, so the owner is given the position
        // again.
        SendMessageW(_window, TBM_SETRANGEMIN, FALSE, a);
        SendMessageW(_window, TBM_SETRANGEMAX, TRUE, b);
        if (_owner) {
            _owner->NoteScrollValue(_window, GetValue());
        }
        return Succeed();
    default:
        return KxHWNDCtrlAdapter::Command(op, 0, 0, 0, 0, nullptr, nullptr);
    }
}

// A mouse move claimed by the detent does not reach the trackbar. Ctrl with a left click jumps to
// the detent position, and that click is swallowed even when the detent has no width.
bool KxHWNDSliderAdapter::FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_MOUSEMOVE) {
        // The coordinate is signed: in a drag past the left edge, the low word 0xFFFB means -5,
        // not 65531.
        int32_t x = static_cast<int16_t>(LOWORD(lParam));
        if (_detent.OnMouseMove(GetValue(), x)) {
            *result = 0;
            return true;
        }
        return false;
    }
    if (message == WM_LBUTTONDOWN && (wParam & MK_CONTROL)) {
        if (_detent.Width() > 0) {
            int32_t at = _detent.Position();
            HWND window = _window;
            SendMessageW(window, TBM_SETPOS, TRUE, at);
            // The parent's answer may end the dialog and this adapter.
            SendMessageW(GetParent(window), WM_VSCROLL, MAKEWPARAM(TB_THUMBPOSITION, at),
                         reinterpret_cast<LPARAM>(window));
        }
        *result = 0;
        return true;
    }
    return false;
}
