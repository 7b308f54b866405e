/*
 * Creates grid windows from description buffers and checks their pixels, their cell windows and
 * their answers to messages. Describe builds a buffer, Grid passes it on as the creation
 * parameter, and Capture reads back what was drawn. The fixture opens a host dialog for each test
 * and measures the header band there, so expected rows are the band's height plus an offset in
 * pixels. With the no-header style the rows start at 0 instead.
 */
#include <windows.h>

#include <cstring>
#include <vector>

#include "Capture.h"
#include "DisplayFixture.h"
#include "TestIds.h"
#include "kxdlg/KxControlGrid.h"

namespace {

// A description buffer as a caller fills it.
std::vector<uint64_t> Describe(int32_t rows, int32_t rowHeight, std::vector<int32_t> widths, const wchar_t* cls)
{
    // One buffer holds the fixed part and the columns, so its size depends on the number of
    // widths. The extra element makes up for the division rounding down.
    std::vector<uint64_t> storage(GridDescriptionSize(static_cast<int32_t>(widths.size())) / 8 + 1);
    auto* d = reinterpret_cast<GridDescription*>(storage.data());
    d->rows = rows;
    d->columns = static_cast<int32_t>(widths.size());
    d->rowHeight = rowHeight;
    for (size_t c = 0; c < widths.size(); ++c) {
        GridColumn& column = GridColumns(d)[c];
        // Copies the terminator too: "Static" takes (6 + 1) * 2 = 14 bytes. The length is not
        // checked, so cls has to fit into className.
        std::memcpy(column.className, cls, (wcslen(cls) + 1) * 2);
        column.width = widths[c];
        column.style = WS_VISIBLE;
        column.textColour = 0x0000FF;
    }
    return storage;
}

class GridDisplay : public DisplayTest {
  protected:
    void SetUp() override
    {
        host = std::make_unique<TestDialog>(IDD_GRID_HOST);
        ASSERT_EQ(host->Create(false, nullptr, nullptr), 0);
        // The band is 12 vertical dialog units high. MapDialogRect converts that with the host's
        // own font, so the tests do not depend on one font size or screen scaling.
        RECT band{0, 0, 100, 12};
        MapDialogRect(host->Hwnd(), &band);
        header = band.bottom;
    }
    void TearDown() override
    {
        host->Close(1);
        // Dispatches what the close left in the queue while the host object still exists.
        Pump();
    }
    // The width of 140 is exactly that of the 80 and 60 pixel columns used below. The buffer must
    // stay alive during the call, as only its address is passed.
    HWND Grid(std::vector<uint64_t>& description, DWORD style, int height)
    {
        return CreateWindowExW(0, KX_GRID_CLASS, L"", WS_CHILD | WS_VISIBLE | style, 10, 10, 140, height, host->Hwnd(),
                               nullptr, GetModuleHandleW(nullptr), description.data());
    }

    std::unique_ptr<TestDialog> host;
    int header = 0;
};

const Rgb kGreyLine = FromColorref(0xC0C0C0);
const Rgb kWhite = {255, 255, 255};
const Rgb kBlack = {0, 0, 0};

TEST_F(GridDisplay, HeaderBandAndGridLines)
{
    auto description = Describe(3, 20, {80, 60}, L"Static");
    // Room for the band and three rows of 20, so nothing needs scrolling.
    HWND grid = Grid(description, 0, header + 60);
    ASSERT_TRUE(grid);
    EXPECT_EQ(SendMessageW(grid, GRID_SETHEADER, 0, reinterpret_cast<LPARAM>(L"A")), 0);
    // wParam is the column. Columns 0 and 1 exist; 2 is one past the end and answers 1 instead of
    // 0.
    EXPECT_EQ(SendMessageW(grid, GRID_SETHEADER, 2, reinterpret_cast<LPARAM>(L"C")), 1);
    EXPECT_EQ(SendMessageW(grid, GRID_SETHEADER, 1, 0), 0) << "a null text is ignored";
    Capture c = Capture::Of(grid, true, "grid_with_header");
    ASSERT_EQ(c.Height(), header + 60);
    EXPECT_TRUE(c.Near(5, header / 2, kGreyLine)) << "band " << c.Describe(5, header / 2);
    EXPECT_TRUE(c.Near(81, header / 2, kBlack)) << "column rectangle " << c.Describe(81, header / 2);
    // Row lines lie 20 and 40 pixels below the band. The pixel under each must be white again, so
    // a line that reached further down would fail.
    for (int boundary : {20, 40}) {
        EXPECT_TRUE(c.Near(40, header + boundary, kGreyLine)) << c.Describe(40, header + boundary);
        EXPECT_TRUE(c.Near(40, header + boundary + 1, kWhite)) << c.Describe(40, header + boundary + 1);
    }
    // The first column is 80 wide, which puts its edge line at x = 80. An offset of 10 is midway
    // down the first row, clear of the row lines.
    EXPECT_TRUE(c.Near(80, header + 10, kGreyLine)) << "column edge " << c.Describe(80, header + 10);
    EXPECT_TRUE(c.Near(40, header + 30, kWhite)) << "cell " << c.Describe(40, header + 30);
}

TEST_F(GridDisplay, NoHeaderBand)
{
    auto description = Describe(3, 20, {80, 60}, L"Static");
    HWND grid = Grid(description, KX_GRID_NO_HEADER_STYLE, 60);
    ASSERT_TRUE(grid);
    Capture c = Capture::Of(grid, true, "grid_without_header");
    // The line found at header + 20 with a band is at 20 here.
    EXPECT_TRUE(c.Near(40, 20, kGreyLine)) << c.Describe(40, 20);
    EXPECT_TRUE(c.Near(5, 5, kWhite)) << c.Describe(5, 5);
}

TEST_F(GridDisplay, CellsAndTheirIds)
{
    auto description = Describe(3, 20, {80, 60}, L"Static");
    HWND grid = Grid(description, 0, header + 60);
    ASSERT_TRUE(grid);
    EXPECT_EQ(SendMessageW(grid, GRID_GETROWS, 0, 0), 3);
    EXPECT_EQ(SendMessageW(grid, GRID_GETCOLUMNS, 0, 0), 2);
    // The row travels in the low word and the column in the high word; the answer is the cell's
    // window handle.
    auto cell = [&](int r, int c) { return reinterpret_cast<HWND>(SendMessageW(grid, GRID_GETCELL, MAKEWPARAM(r, c), 0)); };
    ASSERT_NE(cell(2, 1), nullptr);
    // Rows run from 0 to 2 and columns from 0 to 1. One past either end must give null, not a
    // neighbouring cell.
    EXPECT_EQ(cell(3, 0), nullptr);
    EXPECT_EQ(cell(0, 2), nullptr);
    int first = GetDlgCtrlID(cell(0, 0));
    EXPECT_GE(first, KX_GRID_FIRST_CELL_ID);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            // Ids run row by row: with two columns, cell (2, 1) has first + 2 * 2 + 1 = first + 5.
            EXPECT_EQ(GetDlgCtrlID(cell(r, c)), first + r * 2 + c);
        }
    }
    // The caller's description is not the grid's.
    EXPECT_EQ(GridColumns(reinterpret_cast<GridDescription*>(description.data()))[0].cells, nullptr);
}

TEST_F(GridDisplay, BadDataCreatesNoWindow)
{
    std::vector<std::vector<uint64_t>> bad;
    // Each entry breaks one rule: no rows, too many rows, no row height, no columns.
    bad.push_back(Describe(0, 20, {80}, L"Static"));
    bad.push_back(Describe(4097, 20, {80}, L"Static"));
    bad.push_back(Describe(3, 0, {80}, L"Static"));
    bad.push_back(Describe(3, 20, {}, L"Static"));
    for (auto& d : bad) {
        EXPECT_EQ(Grid(d, 0, 100), nullptr);
    }
    // Creation without any description has to fail in the same way.
    EXPECT_EQ(CreateWindowExW(0, KX_GRID_CLASS, L"", WS_CHILD, 0, 0, 10, 10, host->Hwnd(), nullptr,
                              GetModuleHandleW(nullptr), nullptr),
              nullptr);
    // A good grid afterwards still draws its lines.
    auto good = Describe(3, 20, {80, 60}, L"Static");
    HWND grid = Grid(good, KX_GRID_NO_HEADER_STYLE, 60);
    ASSERT_TRUE(grid);
    Capture c = Capture::Of(grid, true, "grid_after_bad_data");
    EXPECT_TRUE(c.Near(40, 20, kGreyLine)) << c.Describe(40, 20);
}

TEST_F(GridDisplay, ScrollingMovesTheCells)
{
    // Ten rows of 20 need 200 pixels in a window 60 high, and the columns need 240 in a width of
    // 140, so there is room to scroll both ways.
    auto description = Describe(10, 20, {120, 120}, L"Static");
    HWND grid = Grid(description, KX_GRID_NO_HEADER_STYLE, 60);
    ASSERT_TRUE(grid);
    HWND first = reinterpret_cast<HWND>(SendMessageW(grid, GRID_GETCELL, 0, 0));
    RECT before, after;
    // These are screen coordinates; the host does not move, so a difference is the cell's own
    // movement.
    GetWindowRect(first, &before);
    SendMessageW(grid, WM_VSCROLL, SB_LINEDOWN, 0);
    GetWindowRect(first, &after);
    EXPECT_EQ(after.top, before.top - 20);
    // SB_LINEDOWN has the same value as SB_LINERIGHT, so this goes right. The step is one pixel,
    // whereas a vertical step is a whole row of 20.
    SendMessageW(grid, WM_HSCROLL, SB_LINEDOWN, 0);
    GetWindowRect(first, &after);
    EXPECT_EQ(after.left, before.left - 1);
    // The first line up undoes the step. If the second were not held at the start, the cell would
    // end 20 pixels below where it began.
    SendMessageW(grid, WM_VSCROLL, SB_LINEUP, 0);
    SendMessageW(grid, WM_VSCROLL, SB_LINEUP, 0); // at the start: no step
    GetWindowRect(first, &after);
    EXPECT_EQ(after.top, before.top);
}

} // namespace
