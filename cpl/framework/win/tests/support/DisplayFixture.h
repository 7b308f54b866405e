// Shared by the display tests: the framework started on this thread with
// the meter factory and both window classes, a dialog that records what it
// hears, and message pumping.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxdlg/KxDialog.h"

struct DlgEvent {
    enum Kind { Change, Focus, Command, Timer } kind;
    int32_t id;
    bool flag; // byUser, or gained
    bool operator==(const DlgEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const DlgEvent& e);

class TestDialog : public KxDialog {
  public:
    explicit TestDialog(uint16_t templateId, HWND owner = nullptr)
        : KxDialog(GetModuleHandleW(nullptr), templateId, owner, 0)
    {
    }

    bool OnInit() override;
    void OnChange(int32_t id, bool byUser) override;
    void OnFocus(int32_t id, bool gained) override;
    bool OnCommand(int32_t id) override;
    bool OnOK() override { return allowOK; }
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // Events of one kind for one id.
    int Count(DlgEvent::Kind kind, int32_t id, bool flag) const;
    void Clear() { events.clear(); }

    std::vector<DlgEvent> events;
    bool initAnswer = true;
    bool allowOK = true;
    // Runs inside the open dialog (posted at OnInit), e.g. the modal loop.
    std::function<void(TestDialog&)> script;
    std::function<void(int32_t id, bool byUser)> changeHook;
};

class DisplayTest : public testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
};

// Dispatches what is queued, through the dialog's keyboard handling when given.
void Pump(HWND dialog = nullptr);

// Sends a left click at a client point of window.
void Click(HWND window, int x, int y, WPARAM keys = 0);
void Key(HWND window, UINT key);
