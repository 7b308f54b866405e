/*
 * Gives images to the controls of an open dialog, captures what they draw and checks chosen
 * pixels. An image is loaded through a control's Command, and for the frame picture SetValue then
 * picks the frame to show. Each frame has a colour of its own, so one pixel tells which frame is
 * on screen.
 */
#include <windows.h>

#include "Capture.h"
#include "OpenDialog.h"
#include "kxdlg/KxMeter.h"

namespace {

using Pictures = OpenDialogTest;

// Indexed by frame number, so the order has to match that of the frames in the image.
const Rgb kFrameColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

TEST_F(Pictures, PngFramesFillTheControl)
{
    ASSERT_TRUE(KxDlgHasGdiplus());
    IKxDlgCtrl* picture = Ctrl(IDC_PICTURE);
    ASSERT_EQ(picture->Command(1, 1, 4, 0, 0, const_cast<char*>("FRAMES"), GetModuleHandleW(nullptr)), 0);
    // The order goes back as well as forward, so a picture that could only advance would fail.
    for (int frame : {2, 0, 3}) {
        ASSERT_EQ(picture->SetValue(frame), 0);
        Capture c = Capture::Of(picture->GetHwnd(), false, "picture_frame" + std::to_string(frame));
        int w = c.Width(), h = c.Height();
        // The centre and points near two opposite corners all have the colour only if the frame
        // fills the control. The tolerance of 24 leaves room for small colour shifts from scaling.
        for (auto [x, y] : {std::pair{w / 2, h / 2}, std::pair{1, 1}, std::pair{w - 5, h - 5}}) {
            EXPECT_TRUE(c.Near(x, y, kFrameColours[frame], 24)) << "frame " << frame << " " << c.Describe(x, y);
        }
    }
    EXPECT_EQ(picture->Command(1, 1, 4, 0, 0, const_cast<char*>("NO_SUCH_PNG"), GetModuleHandleW(nullptr)), -1);
    // The reason is kept by the control and read through its own GetLastError, not the Windows
    // function.
    EXPECT_EQ(picture->GetLastError(), KX_DLG_ITEM_FAILED);
}

TEST_F(Pictures, DisabledPictureIsFaded)
{
    IKxDlgCtrl* picture = Ctrl(IDC_PICTURE);
    ASSERT_EQ(picture->Command(1, 1, 4, 0, 0, const_cast<char*>("FRAMES"), GetModuleHandleW(nullptr)), 0);
    picture->Enable(false);
    Capture c = Capture::Of(picture->GetHwnd(), false, "picture_disabled");
    // Frame 0 is shown after loading. The check only asks for a clear difference from its red and
    // does not fix the faded colour.
    EXPECT_FALSE(c.Near(c.Width() / 2, c.Height() / 2, kFrameColours[0], 24)) << c.Describe(c.Width() / 2, c.Height() / 2);
}

TEST_F(Pictures, BitmapAndIcon)
{
    IKxDlgCtrl* bitmap = Ctrl(IDC_BITMAP);
    // Loading again into the same control must succeed each time, the new bitmap taking the place
    // of the one before.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(bitmap->Command(2, 0, 0, 0, 0, MAKEINTRESOURCEA(IDB_SQUARE), GetModuleHandleW(nullptr)), 0);
    }
    Capture c = Capture::Of(bitmap->GetHwnd(), false, "picture_bitmap");
    EXPECT_TRUE(c.Near(8, 8, {255, 0, 255})) << c.Describe(8, 8);
    EXPECT_EQ(bitmap->Command(2, 0, 0, 0, 0, MAKEINTRESOURCEA(4242), GetModuleHandleW(nullptr)), -1);
    // 32512 with a null module is the system's standard application icon. The same request on
    // IDC_TEXT must fail.
    EXPECT_EQ(Ctrl(IDC_ICONSTATIC)->Command(2, 0, 0, 0, 0, MAKEINTRESOURCEA(32512), nullptr), 0);
    EXPECT_EQ(Ctrl(IDC_TEXT)->Command(2, 0, 0, 0, 0, MAKEINTRESOURCEA(32512), nullptr), -1);
}

} // namespace

namespace {

TEST_F(Pictures, WholeDialogCapture)
{
    IKxDlgCtrl* picture = Ctrl(IDC_PICTURE);
    ASSERT_EQ(picture->Command(1, 1, 4, 0, 0, const_cast<char*>("FRAMES"), GetModuleHandleW(nullptr)), 0);
    ASSERT_EQ(picture->SetValue(1), 0);
    HWND meter = Window(IDC_METER);
    SendMessageW(meter, MTR_SETVALUE, 10, 1);
    Capture c = Capture::Of(dialog->Hwnd(), true, "dialog_every_kind");
    RECT frame, control, bar;
    GetWindowRect(dialog->Hwnd(), &frame);
    GetWindowRect(picture->GetHwnd(), &control);
    // The capture starts at the dialog's outer corner, so taking off the frame's left and top
    // turns screen positions into capture positions.
    EXPECT_TRUE(c.Near((control.left + control.right) / 2 - frame.left, (control.top + control.bottom) / 2 - frame.top,
                       kFrameColours[1], 24))
        << "the picture's frame in the dialog";
    GetWindowRect(meter, &bar);
    int x = (bar.left + bar.right) / 2 - frame.left;
    // The bottom of a window rectangle lies one past the last row, so 3 above it is within the
    // lowest segment. That one stays green even at the full value of 10, as each segment keeps its
    // own zone's colour.
    int y = bar.bottom - 3 - frame.top;
    EXPECT_TRUE(c.Near(x, y, {0, 255, 0})) << "the meter's lowest segment " << c.Describe(x, y);
}

} // namespace
