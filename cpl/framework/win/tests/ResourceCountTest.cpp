/*
 * Checks that repeated drawing, opening and closing leave the process with as many GDI and USER
 * objects as it had before. The tests take a snapshot with CountGuiObjects, do some work and
 * compare it with a later snapshot. A snapshot pairs the system's totals for the process with the
 * handles counted through the program's own hooked calls. The two long workloads warm up before
 * their first snapshot, because objects that are made once and then kept would otherwise look like
 * a leak.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Capture.h"
#include "GdiObjectCount.h"
#include "OpenDialog.h"
#include "kxdlg/KxControlGrid.h"
#include "kxdlg/KxMeter.h"

namespace {

using ResourceCounts = DisplayTest;

void ExpectSameCounts(const GuiCounts& before, const GuiCounts& after, const char* what)
{
    std::printf("%s: GDI %u -> %u, USER %u -> %u, own objects %lld -> %lld, DCs %lld -> %lld\n", what,
                before.systemGdi, after.systemGdi, before.systemUser, after.systemUser,
                static_cast<long long>(before.ownObjects), static_cast<long long>(after.ownObjects),
                static_cast<long long>(before.ownDcs), static_cast<long long>(after.ownDcs));
    // Non-fatal checks, so one run shows which of the four counts moved even when several differ.
    EXPECT_EQ(after.systemGdi, before.systemGdi) << what;
    EXPECT_EQ(after.systemUser, before.systemUser) << what;
    EXPECT_EQ(after.ownObjects, before.ownObjects) << what;
    EXPECT_EQ(after.ownDcs, before.ownDcs) << what;
}

void RedrawNow(HWND window)
{
    // RDW_UPDATENOW paints before the call returns, so every pass of a loop really draws instead
    // of merging into one later paint.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

TEST_F(ResourceCounts, ThousandRedrawsLeakNothing)
{
    TestDialog dialog(IDD_ALL_KINDS);
    ASSERT_EQ(dialog.Create(false, nullptr, nullptr), 0);
    IKxDlgCtrl* picture = dialog.GetControl(IDC_PICTURE);
    ASSERT_EQ(picture->Command(1, 1, 4, 0, 0, const_cast<char*>("FRAMES"), GetModuleHandleW(nullptr)), 0);
    // Storage in 64-bit words keeps the description aligned. The division rounds down and the
    // added word covers the rest: 100 bytes would give 13 words, or 104 bytes.
    std::vector<uint64_t> storage(GridDescriptionSize(2) / 8 + 1);
    auto* d = reinterpret_cast<GridDescription*>(storage.data());
    *d = {10, 2, 20, 0};
    for (int c = 0; c < 2; ++c) {
        // 14 bytes are the six letters and the terminating null at two bytes each.
        std::memcpy(GridColumns(d)[c].className, u"Static", 14);
        GridColumns(d)[c].width = 120;
        GridColumns(d)[c].style = WS_VISIBLE;
    }
    HWND grid = CreateWindowExW(0, KX_GRID_CLASS, L"", WS_CHILD | WS_VISIBLE, 200, 250, 140, 90, dialog.Hwnd(),
                                nullptr, GetModuleHandleW(nullptr), d);
    ASSERT_TRUE(grid);
    HWND meter = dialog.GetControl(IDC_METER)->GetHwnd();
    // One full paint before the baseline lets anything created on first drawing exist already.
    RedrawNow(dialog.Hwnd());
    Pump(dialog.Hwnd());
    GuiCounts before = CountGuiObjects();
    for (int i = 0; i < 1000; ++i) {
        picture->SetValue(i % 4);
        SendMessageW(meter, MTR_SETVALUE, i % 11, 1);
        // Even passes scroll down and odd ones back up, so the grid keeps moving instead of
        // stopping at an end of its range.
        SendMessageW(grid, WM_VSCROLL, i % 2 ? SB_LINEUP : SB_LINEDOWN, 0);
        SendMessageW(grid, WM_HSCROLL, i % 2 ? SB_LINEUP : SB_LINEDOWN, 0);
        RedrawNow(dialog.Hwnd());
    }
    Pump(dialog.Hwnd());
    ExpectSameCounts(before, CountGuiObjects(), "1000 redraws");
    dialog.Close(1);
    Pump();
}

TEST_F(ResourceCounts, FiftyOpenCloseCyclesLeakNothing)
{
    auto cycle = [] {
        TestDialog dialog(IDD_ALL_KINDS);
        ASSERT_EQ(dialog.Create(false, nullptr, nullptr), 0);
        dialog.GetControl(IDC_PICTURE)->Command(1, 1, 4, 0, 0, const_cast<char*>("FRAMES"), GetModuleHandleW(nullptr));
        dialog.GetControl(IDC_BITMAP)->Command(2, 0, 0, 0, 0, MAKEINTRESOURCEA(IDB_SQUARE), GetModuleHandleW(nullptr));
        // The bitmap is set a second time to cover replacement: a first bitmap left behind would
        // add up over the 50 cycles.
        dialog.GetControl(IDC_BITMAP)->Command(2, 0, 0, 0, 0, MAKEINTRESOURCEA(IDB_SQUARE), GetModuleHandleW(nullptr));
        RedrawNow(dialog.Hwnd());
        Pump(dialog.Hwnd());
        dialog.Close(1);
        Pump();
    };
    cycle(); // the first opening loads what stays loaded
    GuiCounts before = CountGuiObjects();
    for (int i = 0; i < 50; ++i) {
        cycle();
    }
    ExpectSameCounts(before, CountGuiObjects(), "50 open/close cycles");
}

} // namespace

namespace {

TEST_F(ResourceCounts, OwnCountSeesTheFrameworksObjects)
{
    // The result is dropped on purpose. The first call installs the counting hooks, which must be
    // in place before the meter creates its objects.
    CountGuiObjects();
    HWND host = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 150, nullptr, nullptr, nullptr,
                                nullptr);
    GuiCounts before = CountGuiObjects();
    HWND meter = CreateWindowExW(0, KX_METER_CLASS, L"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 110, host, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(meter);
    GuiCounts during = CountGuiObjects();
    EXPECT_EQ(during.ownObjects, before.ownObjects + 2) << "the meter's off-screen context and bitmap";
    DestroyWindow(meter);
    EXPECT_EQ(CountGuiObjects().ownObjects, before.ownObjects);
    DestroyWindow(host);
}

} // namespace

namespace {

TEST_F(ResourceCounts, RegisteringTheMeterAgainMakesNoMoreZoneObjects)
{
    GuiCounts before = CountGuiObjects();
    // The fixture has registered the class already, so both calls are repeats and must succeed
    // without adding objects.
    ASSERT_TRUE(RegisterMeterClass(GetModuleHandleW(nullptr)));
    ASSERT_TRUE(RegisterMeterClass(GetModuleHandleW(nullptr)));
    EXPECT_EQ(CountGuiObjects().ownObjects, before.ownObjects);
}

} // namespace
