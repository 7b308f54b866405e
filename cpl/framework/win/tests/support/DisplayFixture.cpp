/*
 * Supplies the recording dialog, the suite setup and the input helpers of the display tests.
 * TestDialog appends each change, focus and command notification to its event list, which Count
 * searches later. A script is started by a message posted from OnInit, so it runs once the
 * dialog's message loop is turning. Click and Key send their messages directly, while Pump handles
 * only what is already queued.
 */
#include "DisplayFixture.h"

#include <ostream>

#include "kxdlg/KxControlGrid.h"
#include "kxdlg/KxMeter.h"

namespace {
constexpr UINT kRunScript = WM_APP + 1;
}

std::ostream& operator<<(std::ostream& out, const DlgEvent& e)
{
    // Indexed by the event kind, so the order must follow the enum.
    static const char* names[] = {"Change", "Focus", "Command", "Timer"};
    return out << names[e.kind] << "(" << e.id << ", " << e.flag << ")";
}

bool TestDialog::OnInit()
{
    KxDialog::OnInit();
    if (script) {
        PostMessageW(Hwnd(), kRunScript, 0, 0);
    }
    return initAnswer;
}

void TestDialog::OnChange(int32_t id, bool byUser)
{
    // Recorded before the hook runs, so the hook already finds this event in the list.
    events.push_back({DlgEvent::Change, id, byUser});
    if (changeHook) {
        changeHook(id, byUser);
    }
}

void TestDialog::OnFocus(int32_t id, bool gained)
{
    events.push_back({DlgEvent::Focus, id, gained});
}

bool TestDialog::OnCommand(int32_t id)
{
    events.push_back({DlgEvent::Command, id, true});
    return true;
}

bool TestDialog::OnMessage(UINT message, WPARAM, LPARAM, LRESULT*)
{
    if (message == kRunScript && script) {
        // The script is taken out and cleared before it runs, so a message loop inside it can't
        // start it a second time.
        auto run = std::move(script);
        script = nullptr;
        run(*this);
        return true;
    }
    return false;
}

int TestDialog::Count(DlgEvent::Kind kind, int32_t id, bool flag) const
{
    int n = 0;
    for (const DlgEvent& e : events) {
        n += e.kind == kind && e.id == id && e.flag == flag;
    }
    return n;
}

void DisplayTest::SetUpTestSuite()
{
    ASSERT_EQ(StartDialogFramework(0, KxMeterAdapterFactory, nullptr), 0);
    ASSERT_TRUE(RegisterMeterClass(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(RegisterControlGridClass());
    // A window that stays, so that closing a test window has one to activate.
    static HWND anchor = CreateWindowExW(0, L"Static", L"anchor", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                                         nullptr, nullptr, nullptr);
    (void)anchor;
}

void DisplayTest::TearDownTestSuite()
{
    // Undone in the reverse order of the setup, with the framework stopped last.
    UnregisterControlGridClass();
    UnregisterMeterClass(GetModuleHandleW(nullptr));
    StopDialogFramework();
}

void Pump(HWND dialog)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A dispatched message may destroy the dialog, so its handle is checked again for every
        // message.
        if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Click(HWND window, int x, int y, WPARAM keys)
{
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(x, y));
    SendMessageW(window, WM_LBUTTONUP, keys, MAKELPARAM(x, y));
}

void Key(HWND window, UINT key)
{
    SendMessageW(window, WM_KEYDOWN, key, 1);
    // The top two bits say that the key was down before and is now being released; the low 1 is
    // the repeat count.
    SendMessageW(window, WM_KEYUP, key, 0xC0000001);
}
