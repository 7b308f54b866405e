// A modeless test dialog of the every-kind template, open for one test.
#pragma once

#include <memory>

#include "DisplayFixture.h"
#include "TestIds.h"

// SetUp opens the dialog modeless, runs its pending messages and then calls Clear, so a test
// starts past those of creation. TearDown closes it only if its window still exists, and pumps
// again before freeing it.
class OpenDialogTest : public DisplayTest {
  protected:
    void SetUp() override
    {
        dialog = std::make_unique<TestDialog>(IDD_ALL_KINDS);
        ASSERT_EQ(dialog->Create(false, nullptr, nullptr), 0);
        Pump(dialog->Hwnd());
        dialog->Clear();
    }
    void TearDown() override
    {
        if (dialog->Hwnd()) {
            dialog->Close(2);
        }
        Pump();
        dialog.reset();
    }
    IKxDlgCtrl* Ctrl(uint32_t id) { return dialog->GetControl(id); }
    HWND Window(uint32_t id) { return dialog->GetControl(id)->GetHwnd(); }

    std::unique_ptr<TestDialog> dialog;
};
