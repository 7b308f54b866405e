/*
 * Creates meter windows, sets values and ranges by message, and checks the drawn pixels and the
 * answered numbers. Each test makes its own meter on a plain host window, and destroying the host
 * takes the meter with it. The bar grows upward while y grows downward, so expected rows are
 * counted from the bottom. Until a test sets a range it is 0 to 10, which makes one unit 11 of the
 * 110 pixels.
 */
#include <windows.h>

#include "Capture.h"
#include "DisplayFixture.h"
#include "FailingAllocation.h"
#include "kxdlg/KxMeter.h"

namespace {

class MeterDisplay : public DisplayTest {
  protected:
    void SetUp() override
    {
        host = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(host);
    }
    void TearDown() override { DestroyWindow(host); }
    HWND Meter(DWORD style, int x)
    {
        return CreateWindowExW(0, KX_METER_CLASS, L"", WS_CHILD | WS_VISIBLE | style, x, 10, 20, 110, host, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }

    HWND host = nullptr;
};

const Rgb kGreen = FromColorref(0x00FF00);
const Rgb kYellow = FromColorref(0x00FFFF);
const Rgb kRed = FromColorref(0x0000FF);
const Rgb kUnlit = FromColorref(0xE0E0E0);

// Segment i (1 to 10) of the 20 x 110 meter: pitch 11, segment 10, gap 1.
int SegmentMiddle(int i)
{
    // Segment 1 is the lowest, with its middle at 110 - 0 - 5 = 105; segment 10 has it at 110 - 99
    // - 5 = 6.
    return 110 - (i - 1) * 11 - 5;
}
int GapRow(int i)
{
    // The gap is the top row of each pitch: row 99 for segment 1 and row 0 for segment 10.
    return 110 - (i - 1) * 11 - 11;
}

TEST_F(MeterDisplay, SegmentsOfValue8)
{
    HWND meter = Meter(0, 10);
    ASSERT_TRUE(meter);
    SendMessageW(meter, MTR_SETVALUE, 8, 1);
    Capture c = Capture::Of(meter, false, "meter_segments");
    ASSERT_EQ(c.Width(), 20);
    ASSERT_EQ(c.Height(), 110);
    Rgb background = FromColorref(GetSysColor(COLOR_BTNFACE));
    for (int i = 1; i <= 10; ++i) {
        // The zone limits are 7 and 9, so segments 1 to 6 are green, and 7 and 8 yellow. Segments
        // 9 and 10 lie above the value and stay unlit.
        Rgb expected = i <= 6 ? kGreen : i <= 8 ? kYellow : kUnlit;
        EXPECT_TRUE(c.Near(10, SegmentMiddle(i), expected)) << "segment " << i << " " << c.Describe(10, SegmentMiddle(i));
        EXPECT_TRUE(c.Near(10, GapRow(i), background)) << "gap above " << i << " " << c.Describe(10, GapRow(i));
    }
}

TEST_F(MeterDisplay, SolidBarOf88Pixels)
{
    HWND meter = Meter(KX_METER_SOLID_STYLE, 40);
    ASSERT_TRUE(meter);
    SendMessageW(meter, MTR_SETVALUE, 8, 1);
    Capture c = Capture::Of(meter, false, "meter_solid");
    Rgb background = FromColorref(GetSysColor(COLOR_BTNFACE));
    int lit = 0;
    for (int y = 0; y < 110; ++y) {
        // Counts the rows of the middle column that differ from the background; each comparison
        // adds 0 or 1.
        lit += !c.Near(10, y, background, 2);
    }
    // 8 of 10 units on 110 pixels is 8 * 11 = 88, so the bar fills rows 22 to 109. Row 21 is the
    // last one of background.
    EXPECT_EQ(lit, 88);
    EXPECT_TRUE(c.Near(10, 21, background)) << c.Describe(10, 21);
    EXPECT_TRUE(c.Near(10, 22, FromColorref(0x00C0C0))) << "the bar's edge " << c.Describe(10, 22);
    EXPECT_TRUE(c.Near(10, 60, kYellow)) << c.Describe(10, 60);
    // A solid bar has one colour for its whole length, that of the value's zone: even the bottom
    // is yellow, where separate segments would be green.
    EXPECT_TRUE(c.Near(10, 108, kYellow)) << c.Describe(10, 108);
}

TEST_F(MeterDisplay, ValuesBeyondTheRangeAndAnEmptyRange)
{
    HWND meter = Meter(0, 70);
    ASSERT_TRUE(meter);
    // Held at the maximum of 10, which lights the top segment in red.
    SendMessageW(meter, MTR_SETVALUE, static_cast<WPARAM>(INT32_MAX), 1);
    Capture full = Capture::Of(meter, false, "meter_clamped");
    EXPECT_TRUE(full.Near(10, SegmentMiddle(10), kRed)) << full.Describe(10, SegmentMiddle(10));
    // As a WPARAM, -5 is a huge unsigned number. It has to be read as signed, or it would fill the
    // meter instead of emptying it.
    SendMessageW(meter, MTR_SETVALUE, static_cast<WPARAM>(-5), 1);
    Capture none = Capture::Of(meter, false, "meter_below");
    EXPECT_TRUE(none.Near(10, SegmentMiddle(1), kUnlit)) << none.Describe(10, SegmentMiddle(1));
    // An empty range draws one step and does not crash.
    SendMessageW(meter, MTR_SETRANGE, 5 | (5 << 16), 0);
    // With both limits at 5 the span is 0, so scaling must not divide by it. The capture below is
    // taken only to make the meter draw.
    SendMessageW(meter, MTR_SETVALUE, 5, 1);
    Capture::Of(meter, false, "meter_empty_range");
    EXPECT_EQ(SendMessageW(meter, MTR_GETRANGE, 0, 0), (5 << 16) | 5);
}

TEST_F(MeterDisplay, Messages)
{
    HWND meter = Meter(0, 100);
    ASSERT_TRUE(meter);
    // The low word is the minimum and the high word the maximum, so this asks for 10 to 0. The
    // range read back is still 0 to 10.
    EXPECT_EQ(SendMessageW(meter, MTR_SETRANGE, 10, 0), 0);
    EXPECT_EQ(SendMessageW(meter, MTR_GETRANGE, 0, 0), 10 << 16);
    EXPECT_EQ(SendMessageW(meter, MTR_SETRANGE, 10 << 16, 0), 0);
    EXPECT_EQ(SendMessageW(meter, MTR_GETRANGE, 0, 0), 10 << 16);
    EXPECT_EQ(SendMessageW(meter, MTR_GETZONES, 0, 0), (9 << 16) | 7);
    // The answer is the colour in force before the call: first the button face colour, then the
    // 0x123456 set here.
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(meter, MTR_SETBKCOLOR, 0x123456, 0)), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(meter, MTR_SETBKCOLOR, 0, 0)), 0x123456u);
    RECT bar{};
    EXPECT_EQ(SendMessageW(meter, MTR_GETBARRECT, 0, reinterpret_cast<LPARAM>(&bar)), 0);
    // Ten pitches of 11 make 110, less the gap of 1 above the top segment.
    EXPECT_EQ(bar.bottom - bar.top, 109);
    EXPECT_EQ(SendMessageW(meter, MTR_GETBARRECT, 0, 0), 0) << "a null rectangle is ignored";
    // Resizing to the range: 0 to 5 on 110 pixels is pitch 22, gap 3.
    SendMessageW(meter, MTR_SETRANGE, 5 << 16, 1);
    RECT window;
    GetWindowRect(meter, &window);
    EXPECT_EQ(window.right - window.left, 21);
    // The height shrinks from 110 to 107, as the gap above the top segment is left off.
    EXPECT_EQ(window.bottom - window.top, 5 * 22 - 3);
}

TEST_F(MeterDisplay, FailedAllocationFailsTheCreation)
{
    // Armed for this one creation and disarmed before the check, so the second meter can be
    // created normally.
    FailNextAllocations(1);
    HWND meter = Meter(0, 130);
    FailNextAllocations(0);
    EXPECT_EQ(meter, nullptr);
    // The class still works afterwards.
    HWND after = Meter(0, 130);
    EXPECT_NE(after, nullptr);
}

} // namespace
