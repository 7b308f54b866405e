/*
 * Joins the portable dialog logic to the Windows dialog framework. Framework notifications enter
 * through the On... methods and go to _logic, which calls back through the host methods for
 * controls, decoration, the timer, the device bag and error boxes. Controls are reached through
 * small views that hold an id rather than an adapter. The Ctrl+Tab hook is shared by the thread,
 * so Decorate and Undecorate must be paired.
 */
#include "KxMainDialog_Win.h"

#include <commctrl.h>

#include <new>

#include <kxutil/KxDebugPrint.h>

#include "AppletModule_Win.h"
#include "SoundSettings.h"

namespace {

// A framework control seen through the panel's control interface.
class PanelCtrl : public IKxPanelCtrl {
  public:
    explicit PanelCtrl(KxDialog& dialog, uint32_t id) : _dialog(dialog), _id(id) {}
    int32_t GetId() override { return C()->GetId(); }
    void Enable(bool enable) override { C()->Enable(enable); }
    bool IsEnabled() override { return C()->IsEnabled(); }
    void Show(bool show) override { C()->Show(show); }
    bool IsVisible() override { return C()->IsVisible(); }
    int32_t SetValue(int32_t value) override { return C()->SetValue(value); }
    int32_t GetValue() override { return C()->GetValue(); }
    void Baseline(bool restore) override { C()->Baseline(restore); }
    int32_t SetText(const char* text) override { return C()->SetText(text); }
    int32_t GetText(char* buffer, uint32_t* length) override { return C()->GetText(buffer, length); }
    int32_t Command(int32_t op, int32_t a, int32_t b, float x, float y, void* p, void* q) override {
        return C()->Command(op, a, b, x, y, p, q);
    }

  private:
    // Looked up at each use: adapters live only while the dialog is open.
    IKxDlgCtrl* C() {
        // A missing control gives the null control, so callers never have to test for null, even
        // before the dialog opens or after it closes.
        IKxDlgCtrl* control = _dialog.KxDialog::GetControl(_id);
        return control != nullptr ? control : KxNullCtrl::Instance();
    }
    KxDialog& _dialog;
    uint32_t _id;
};

// The Ctrl+Tab hook of the thread's one panel.
HHOOK g_hook = nullptr;
// The hook procedure gets no context of its own, so the window it posts to is kept here.
HWND g_hookTarget = nullptr;

// Turns Ctrl+Tab and Ctrl+Shift+Tab into page commands before the message loop sees the key,
// whichever control has the focus.
LRESULT CALLBACK PageKeysHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    // Only a message leaving the queue: a peek would post the step twice.
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == WM_KEYDOWN &&
        message->wParam == VK_TAB && GetAsyncKeyState(VK_CONTROL) < 0) {
        // GetAsyncKeyState sets the top bit while a key is down, which makes the SHORT negative.
        const WPARAM command = GetAsyncKeyState(VK_SHIFT) < 0 ? main_dialog::kPreviousPage : main_dialog::kNextPage;
        PostMessageW(g_hookTarget, WM_COMMAND, command, 0);
        // Blanks the message the loop is about to get, so that Tab does not also move the focus.
        message->message = WM_NULL;
        return 0;
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

} // namespace

// _logic is built first and gets this object as its host while _library and _familyId are still
// unbound, so its constructor must not call the host.
KxMainDialog_Win::KxMainDialog_Win(HINSTANCE instance, HWND owner, int32_t requestedProductId, int32_t reserved,
                                   CplLibraryLoader& library, uint32_t& familyId)
    : KxDialog(instance, static_cast<uint16_t>(kMainDialogResourceId), owner, 0),
      _logic(*this, requestedProductId, reserved), _library(library), _familyId(familyId) {}

KxMainDialog_Win::~KxMainDialog_Win() = default;

bool KxMainDialog_Win::OnInit() {
    // The framework's part comes first, and the logic does not start if it fails.
    if (!KxDialog::OnInit()) {
        return false;
    }
    return _logic.OnInit();
}

void KxMainDialog_Win::OnDestroy() {
    // The reverse order of OnInit: the logic finishes before the framework's own teardown.
    _logic.OnDestroy();
    KxDialog::OnDestroy();
}

bool KxMainDialog_Win::OnCommand(int32_t id) {
    return _logic.OnCommand(id);
}

void KxMainDialog_Win::OnChange(int32_t id, bool byUser) {
    _logic.OnChange(id, byUser);
}

void KxMainDialog_Win::OnTimer(uint32_t tickCount) {
    _logic.OnTimer(tickCount);
}

bool KxMainDialog_Win::OnOK() {
    return _logic.OnOK();
}

bool KxMainDialog_Win::OnCancel() {
    return _logic.OnCancel();
}

IKxPanelCtrl* KxMainDialog_Win::GetControl(uint32_t id) {
    // A view is made at the first request for an id and kept, so the pointer stays valid as long
    // as this object. The id is not checked: a view of an unknown one ends at the null control.
    auto& slot = _controls[id];
    if (!slot) {
        slot = std::make_unique<PanelCtrl>(*this, id);
    }
    return slot.get();
}

void KxMainDialog_Win::Decorate() {
    HWND window = Hwnd();
    // A hook already in place is left alone, and so is its target window.
    if (g_hook == nullptr) {
        g_hookTarget = window;
        g_hook = SetWindowsHookExW(WH_GETMESSAGE, PageKeysHook, nullptr, GetCurrentThreadId());
    }
    // Icons from LoadIconW are shared, so they are not destroyed here.
    HICON icon = LoadIconW(Instance(), MAKEINTRESOURCEW(kPanelIconResourceId));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    wchar_t caption[kPanelCaptionChars];
    BuildPanelCaption(caption, kPanelCaptionChars);
    SetWindowTextW(window, caption);

    // Named with its class because this class's own GetControl hides the framework's and returns a
    // view without the window handle.
    IKxDlgCtrl* tabs = KxDialog::GetControl(main_dialog::kTabs);
    if (tabs != nullptr && tabs->GetHwnd() != nullptr) {
        wchar_t text[64] = {};
        LoadStringW(AppletInstance(), kDriverTabTextResourceId, text, 64);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        // Changes the text of the tab at index 0, which must already exist.
        SendMessageW(tabs->GetHwnd(), TCM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    IKxDlgCtrl* trackbar = KxDialog::GetControl(driver_page::kTrackbar);
    if (trackbar != nullptr && trackbar->GetHwnd() != nullptr) {
        HWND bar = trackbar->GetHwnd();
        const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
        // The new bits are added to the present style, so what the template set is kept.
        SetWindowLongPtrW(bar, GWL_STYLE, style | TBS_DOWNISLEFT | kDeferredTrackbarStyle);
    }
}

// The hook calls code in this module and posts to the panel's window, so it must not outlast them.
// Clearing both variables lets the next panel install its own.
void KxMainDialog_Win::Undecorate() {
    if (g_hook != nullptr) {
        UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
        g_hookTarget = nullptr;
    }
}

void KxMainDialog_Win::StartTimer(uint32_t periodMs) {
    SetTimer(periodMs);
}

KelmorDeviceBag* KxMainDialog_Win::CreateBag() {
    // A failed allocation gives null rather than an exception.
    return new (std::nothrow) KelmorDeviceBag(_library, _familyId);
}

char* KxMainDialog_Win::ToUtf8(const char16_t* text) {
    return WideToUtf8(CP_UTF8, reinterpret_cast<const wchar_t*>(text), 0);
}

void KxMainDialog_Win::Debug(const char* text) {
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    DebugPrint("%s", text);
}

// Starts the program by its full path in the system folder and does not wait for it; true means
// only that the process was created.
bool KxMainDialog_Win::StartSoundSettings() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return false;
    }
    wchar_t program[kSoundSettingsPathChars];
    if (!SoundSettingsProgram(reinterpret_cast<const char16_t*>(folder), reinterpret_cast<char16_t*>(program),
                              kSoundSettingsPathChars)) {
        return false;
    }
    // CreateProcessW may write to its command line, so it gets a writable copy. The array size
    // counts the terminator, so the loop copies that too.
    wchar_t commandLine[sizeof(kSoundSettingsCommandLine) / sizeof(char16_t)];
    for (size_t i = 0; i < sizeof(kSoundSettingsCommandLine) / sizeof(char16_t); ++i) {
        commandLine[i] = static_cast<wchar_t>(kSoundSettingsCommandLine[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    // Closing the handles does not end the program; it only stops them from leaking.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void KxMainDialog_Win::ShowError(const char* text, const char* caption) {
    wchar_t* wideText = Utf8ToWide(CP_UTF8, text, 0);
    wchar_t* wideCaption = Utf8ToWide(CP_UTF8, caption, 0);
    // A text that could not be converted is shown as empty, so the box appears in any case. It has
    // no owner window.
    MessageBoxW(nullptr, wideText != nullptr ? wideText : L"", wideCaption != nullptr ? wideCaption : L"",
                MB_ICONERROR);
    // Both converted texts belong to this method; delete[] accepts null.
    delete[] wideText;
    delete[] wideCaption;
}
