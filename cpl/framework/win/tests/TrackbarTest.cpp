/*
 * Drives trackbars with synthetic mouse and key messages and checks both the resulting value and
 * the number of user changes reported. Prepare sets the range and value, measures where the thumb
 * sits at each position and clears the recorded events. Drag and Click then aim at those measured
 * pixels, so the tests don't depend on the size or theme of the control. Prepare therefore has to
 * run before either of them.
 */
#include <windows.h>

#include <commctrl.h>

#include <map>

#include "OpenDialog.h"

namespace {

class Trackbars : public OpenDialogTest {
  protected:
    // The x of the thumb's centre at each position, read from the trackbar.
    std::map<int, int> ThumbCentres(HWND trackbar, int low, int high)
    {
        // Measuring moves the thumb through the whole range, so the position is kept here and put
        // back at the end.
        LRESULT before = SendMessageW(trackbar, TBM_GETPOS, 0, 0);
        std::map<int, int> centres;
        for (int v = low; v <= high; ++v) {
            SendMessageW(trackbar, TBM_SETPOS, TRUE, v);
            RECT thumb;
            SendMessageW(trackbar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            centres[v] = (thumb.left + thumb.right) / 2;
            // A by-product that Drag and the clicks rely on: the height at which the pointer meets
            // the thumb.
            thumbY = (thumb.top + thumb.bottom) / 2;
        }
        SendMessageW(trackbar, TBM_SETPOS, TRUE, before);
        return centres;
    }
    void Drag(HWND trackbar, int fromX, std::initializer_list<int> path)
    {
        SendMessageW(trackbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(fromX, thumbY));
        int last = fromX;
        // This x is a pixel and hides the member map of the same name. The last one is kept so
        // that the button is released where the drag ended.
        for (int x : path) {
            SendMessageW(trackbar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, thumbY));
            last = x;
        }
        SendMessageW(trackbar, WM_LBUTTONUP, 0, MAKELPARAM(last, thumbY));
    }
    IKxDlgCtrl* Prepare(uint32_t id, int low, int high, int value)
    {
        IKxDlgCtrl* slider = Ctrl(id);
        EXPECT_EQ(slider->Command(2, low, high, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(slider->SetValue(value), 0);
        // Measured after the range is set, since the range decides how many pixels a step takes.
        x = ThumbCentres(slider->GetHwnd(), low, high);
        // Drops events recorded during the setup, so that later counts start from zero.
        dialog->Clear();
        return slider;
    }
    int UserChanges(uint32_t id) const { return dialog->Count(DlgEvent::Change, static_cast<int32_t>(id), true); }

    // Thumb centre in client pixels by position. Look up only positions within the range given to
    // Prepare, as indexing a map with an unknown key adds a 0.
    std::map<int, int> x;
    int thumbY = 0;
};

TEST_F(Trackbars, DeferredDragReportsOnceAtTheEnd)
{
    IKxDlgCtrl* slider = Prepare(IDC_DEFERRED, 0, 10, 2);
    Drag(slider->GetHwnd(), x[2], {x[3], x[4], x[5]});
    EXPECT_EQ(slider->GetValue(), 5);
    EXPECT_EQ(UserChanges(IDC_DEFERRED), 1);
}

TEST_F(Trackbars, DeferredDragBackToTheStartReportsNothing)
{
    IKxDlgCtrl* slider = Prepare(IDC_DEFERRED, 0, 10, 2);
    // The thumb passes 3 and 5 but ends on 2, where it began, so there is no change to report.
    Drag(slider->GetHwnd(), x[2], {x[3], x[5], x[3], x[2]});
    EXPECT_EQ(slider->GetValue(), 2);
    EXPECT_EQ(UserChanges(IDC_DEFERRED), 0);
}

TEST_F(Trackbars, KeysBackToTheStartAfterADragAreReported)
{
    IKxDlgCtrl* slider = Prepare(IDC_DEFERRED, 0, 10, 2);
    Drag(slider->GetHwnd(), x[2], {x[3], x[5]});
    ASSERT_EQ(UserChanges(IDC_DEFERRED), 1);
    // Three presses go from 5 through 4 and 3 to 2. The last one lands on the value from before
    // the drag and must still count, giving 1 + 3 = 4 reports.
    for (int i = 0; i < 3; ++i) {
        Key(slider->GetHwnd(), VK_LEFT);
    }
    EXPECT_EQ(slider->GetValue(), 2);
    EXPECT_EQ(UserChanges(IDC_DEFERRED), 4) << "each key press reports when it ends";
}

TEST_F(Trackbars, ImmediateTrackbarReportsEveryStep)
{
    IKxDlgCtrl* slider = Prepare(IDC_IMMEDIATE, 0, 10, 2);
    Drag(slider->GetHwnd(), x[2], {x[3], x[4], x[5]});
    EXPECT_EQ(slider->GetValue(), 5);
    EXPECT_GE(UserChanges(IDC_IMMEDIATE), 2);
    dialog->Clear();
    Key(slider->GetHwnd(), VK_RIGHT);
    EXPECT_EQ(UserChanges(IDC_IMMEDIATE), 1);
}

TEST_F(Trackbars, DetentHoldsEightPixels)
{
    IKxDlgCtrl* slider = Prepare(IDC_IMMEDIATE, 0, 100, 0);
    ASSERT_GE(x[1] - x[0], 1);
    // At 1 to 3 pixels a step, 7 pixels are at least two steps, so a thumb that stays put is held
    // by the detent and not by coarse spacing.
    ASSERT_LE(x[1] - x[0], 3) << "a pixel or so per step, so that 7 pixels would move the thumb";
    // Puts a detent at position 0 with a hold of 8 pixels.
    ASSERT_EQ(slider->Command(1, 0, 8, 0, 0, nullptr, nullptr), 0);
    HWND window = slider->GetHwnd();
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x[0], thumbY));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x[0], thumbY));
    // Distances 1 to 7 lie inside the hold. The move to 12 afterwards is clearly outside it.
    for (int dx = 1; dx < 8; ++dx) {
        SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x[0] + dx, thumbY));
        EXPECT_EQ(slider->GetValue(), 0) << dx << " pixels away";
    }
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x[0] + 12, thumbY));
    EXPECT_GT(slider->GetValue(), 0) << "released 8 pixels away";
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x[0] + 12, thumbY));
}

TEST_F(Trackbars, ControlClickGoesToTheDetentAndReportsOnce)
{
    IKxDlgCtrl* slider = Prepare(IDC_DEFERRED, 0, 100, 30);
    ASSERT_EQ(slider->Command(1, 0, 8, 0, 0, nullptr, nullptr), 0);
    // The click lands at 70 while the value is 30, so a result of 0 can only come from the detent.
    Click(slider->GetHwnd(), x[70], thumbY, MK_CONTROL);
    EXPECT_EQ(slider->GetValue(), 0);
    EXPECT_EQ(UserChanges(IDC_DEFERRED), 1);
    // Without a detent the click is swallowed and nothing moves.
    ASSERT_EQ(slider->Command(1, 0, 0, 0, 0, nullptr, nullptr), 0);
    // Starting again from 30 makes a jump to either 0 or 70 visible.
    ASSERT_EQ(slider->SetValue(30), 0);
    dialog->Clear();
    Click(slider->GetHwnd(), x[70], thumbY, MK_CONTROL);
    EXPECT_EQ(slider->GetValue(), 30);
    EXPECT_EQ(UserChanges(IDC_DEFERRED), 0);
}

} // namespace
