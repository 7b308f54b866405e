/*
 * Checks that dialogs stay usable when neither GDI+ nor visual themes are available. The first
 * test confirms that condition, on which the others depend. They then show that picture calls
 * still succeed without drawing, that the meter falls back to a plain background and that ordinary
 * controls and modal dialogs work.
 */
#include <windows.h>

#include "Capture.h"
#include "OpenDialog.h"
#include "kxdlg/KxMeter.h"

namespace {

using WithoutSystemLibraries = OpenDialogTest;

TEST_F(WithoutSystemLibraries, NeitherIsLoaded)
{
    EXPECT_FALSE(KxDlgHasGdiplus());
    EXPECT_FALSE(KxDlgHasThemes());
}

TEST_F(WithoutSystemLibraries, PicturesStayEmptyAndEverythingElseWorks)
{
    IKxDlgCtrl* picture = Ctrl(IDC_PICTURE);
    EXPECT_EQ(picture->Command(1, 1, 4, 0, 0, const_cast<char*>("FRAMES"), GetModuleHandleW(nullptr)), 0);
    EXPECT_EQ(picture->SetValue(2), 0);
    Capture c = Capture::Of(picture->GetHwnd(), false, "bare_picture");
    // The calls above report success, yet the centre must not come near blue.
    EXPECT_FALSE(c.Near(c.Width() / 2, c.Height() / 2, {0, 0, 255}, 24)) << c.Describe(c.Width() / 2, c.Height() / 2);
    // The meter fills a plain background.
    HWND meter = Ctrl(IDC_METER)->GetHwnd();
    SendMessageW(meter, MTR_SETVALUE, 0, 1);
    Capture m = Capture::Of(meter, false, "bare_meter");
    EXPECT_TRUE(m.Near(m.Width() / 2, 0, FromColorref(GetSysColor(COLOR_BTNFACE)))) << m.Describe(m.Width() / 2, 0);
    EXPECT_EQ(Ctrl(IDC_TAB)->SetValue(1), 0);
    EXPECT_EQ(Ctrl(IDC_CHECK)->SetValue(1), 0);
    SendMessageW(Ctrl(IDC_PUSH)->GetHwnd(), BM_CLICK, 0, 0);
    EXPECT_EQ(dialog->Count(DlgEvent::Command, IDC_PUSH, true), 1);
}

TEST_F(WithoutSystemLibraries, ModalDialogsOpenAndClose)
{
    TestDialog small(IDD_SMALL);
    // DoModal blocks until the dialog closes, so the click on OK comes from the script, which runs
    // inside the modal loop.
    small.script = [](TestDialog& d) { SendMessageW(GetDlgItem(d.Hwnd(), IDOK), BM_CLICK, 0, 0); };
    EXPECT_EQ(small.DoModal(true), 1);
}

} // namespace
