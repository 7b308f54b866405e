/*
 * Checks the arithmetic behind the control grid without creating a window: which descriptions are
 * accepted, how they are copied, where each cell lies, when scroll bars appear and how far a
 * scroll request moves. Most tests build a Description, alter single fields through Get and
 * Column, and pass the raw pointer to the function under test. Copies made by CopyGridDescription
 * are held in a GridCopy, so they are released even when an assertion ends the test early.
 */
#include "kxdlg/GridLayout.h"

#include "kxdlg/ScrollTracker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A description in an aligned buffer, as a caller builds one.
class Description {
  public:
    // The buffer is made of 64-bit words so that the structure and the pointers in its columns are
    // aligned. Dividing by 8 and adding 1 rounds up: 20 bytes take 3 words. The vector starts
    // zeroed, so styles, headers and cell pointers not set here are 0.
    Description(int32_t rows, int32_t rowHeight, const std::vector<std::pair<std::u16string, int32_t>>& columns)
        : _storage(GridDescriptionSize(static_cast<int32_t>(columns.size())) / 8 + 1)
    {
        GridDescription* d = Get();
        d->rows = rows;
        d->columns = static_cast<int32_t>(columns.size());
        d->rowHeight = rowHeight;
        for (size_t c = 0; c < columns.size(); ++c) {
            GridColumn& col = GridColumns(d)[c];
            // Copies the terminator too, without a bound: a class name must be shorter than the
            // className array.
            std::memcpy(col.className, columns[c].first.c_str(), (columns[c].first.size() + 1) * 2);
            col.width = columns[c].second;
        }
    }
    GridDescription* Get() { return reinterpret_cast<GridDescription*>(_storage.data()); }
    GridColumn& Column(int32_t c) { return GridColumns(Get())[c]; }

  private:
    std::vector<uint64_t> _storage;
};

struct GridDeleter {
    void operator()(GridDescription* d) const { FreeGridDescription(d); }
};
using GridCopy = std::unique_ptr<GridDescription, GridDeleter>;

TEST(GridLayout, ChecksTheDescription)
{
    EXPECT_FALSE(CheckGridDescription(nullptr));
    struct Case {
        int32_t rows, columns, rowHeight;
        bool ok;
    };
    // Rows run from 1 to 4096, columns from 1 to 256, and the row height must be positive. The
    // total height must also fit int32_t: INT32_MAX / 4096 is 524287, and 4096 rows of 524288
    // would come to 2147483648, one too many.
    const Case cases[] = {
        {3, 2, 20, true},  {1, 1, 1, true},     {4096, 1, 20, true}, {3, 256, 20, true},
        {0, 2, 20, false}, {-1, 2, 20, false},  {4097, 1, 20, false}, {3, 0, 20, false},
        {3, -5, 20, false}, {3, 257, 20, false}, {3, 2, 0, false},   {3, 2, -20, false},
        {4096, 1, INT32_MAX / 4096, true}, {4096, 1, INT32_MAX / 4096 + 1, false},
    };
    for (const Case& c : cases) {
        // 256 real columns back the largest accepted count, so the check reads initialised widths
        // there.
        Description d(1, 1, std::vector<std::pair<std::u16string, int32_t>>(256, {u"Static", 10}));
        d.Get()->rows = c.rows;
        d.Get()->columns = c.columns;
        d.Get()->rowHeight = c.rowHeight;
        EXPECT_EQ(CheckGridDescription(d.Get()), c.ok) << c.rows << " " << c.columns << " " << c.rowHeight;
    }
}

TEST(GridLayout, RefusesWidthsThatDoNotFit)
{
    Description d(3, 20, {{u"Static", 100}, {u"Static", 100}});
    d.Column(1).width = -1;
    EXPECT_FALSE(CheckGridDescription(d.Get()));
    // The widths must also add up within int32_t: INT32_MAX plus 1 is refused, while INT32_MAX
    // plus a zero-width column passes.
    d.Column(0).width = INT32_MAX;
    d.Column(1).width = 1;
    EXPECT_FALSE(CheckGridDescription(d.Get()));
    d.Column(1).width = 0;
    EXPECT_TRUE(CheckGridDescription(d.Get()));
}

TEST(GridLayout, CopyTakesNoPointersAndTerminatesTexts)
{
    Description d(3, 20, {{u"Static", 100}, {u"Edit", 80}});
    void* bogus[1];
    d.Column(0).cells = bogus;
    // Header and class name are filled to the last character, leaving no terminator, so the copy
    // has to supply its own.
    for (char16_t& c : d.Column(1).header) {
        c = u'h';
    }
    for (char16_t& c : d.Column(1).className) {
        c = u'c';
    }
    GridCopy copy(CopyGridDescription(d.Get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(GridColumns(copy.get())[0].cells, nullptr);
    EXPECT_EQ(GridColumns(copy.get())[1].header[KX_GRID_HEADER_CHARS - 1], 0);
    EXPECT_EQ(GridColumns(copy.get())[1].className[KX_GRID_CLASS_CHARS - 1], 0);
    EXPECT_EQ(GridColumns(copy.get())[1].width, 80);
    EXPECT_EQ(copy->rows, 3);
    // The grid's own cell lists are freed with the copy.
    GridColumns(copy.get())[0].cells = new void*[3]();
}

TEST(GridLayout, CellRectanglesByClass)
{
    Description d(3, 20, {{u"Static", 100}, {u"Edit", 80}, {u"ComboBox", 60}, {u"msctls_trackbar32", 50},
                          {u"Button", 40}, {u"KXMETER", 30}, {u"Button", 40}, {u"Other", 10}});
    d.Column(4).style = 0x3;       // check box
    d.Column(6).style = 0x0;       // push button: no adjustment
    struct Case {
        int32_t row, column;
        KxDlgRect rect;
    };
    // The columns start at 0, 100, 180, 240, 290, 330, 360 and 400, and row r starts at 20 * r.
    // Static in row 2 is thus 40 + 3 to 60 - 3 high. The combo box reaches down to 420, far below
    // its row, because its window height includes the drop-down list. The check box is 18 wide,
    // centred on 290 + 20; the push button and the unknown class fill their cells.
    const Case cases[] = {
        {0, 0, {1, 3, 99, 17}},
        {2, 0, {1, 43, 99, 57}},
        {1, 1, {102, 23, 178, 37}},
        {0, 2, {180, 0, 240, 420}},
        {0, 3, {241, 1, 289, 19}},
        {0, 4, {290 + 20 - 9, 1, 290 + 20 - 9 + 18, 19}},
        {0, 5, {331, 2, 359, 19}},
        {0, 6, {360, 0, 400, 20}},
        {2, 7, {400, 40, 410, 60}},
    };
    for (const Case& c : cases) {
        KxDlgRect r = GridCellRect(d.Get(), c.row, c.column, 18);
        EXPECT_EQ(r, c.rect) << c.row << "," << c.column << ": " << r.left << "," << r.top << "," << r.right << ","
                             << r.bottom;
    }
}

TEST(GridLayout, EditWithUpDown)
{
    Description d(2, 20, {{u"Edit", 100}});
    d.Column(0).style = KX_GRID_UPDOWN_STYLE;
    // The up-down control takes the right 20 of the 100 pixels, and the edit field is inset in the
    // remaining 80 as in a plain 80-pixel column.
    EXPECT_EQ(GridCellRect(d.Get(), 1, 0, 18), (KxDlgRect{2, 23, 78, 37}));
    EXPECT_EQ(GridUpDownRect(d.Get(), 1, 0), (KxDlgRect{80, 21, 100, 40}));
}

TEST(GridLayout, ScrollLayout)
{
    Description d(3, 20, {{u"Static", 100}, {u"Static", 100}});
    // Everything fits: no scroll bars.
    KxGridScrollLayout fits = ComputeGridScrollLayout(d.Get(), 200, 60, 80);
    EXPECT_FALSE(fits.vertical);
    EXPECT_FALSE(fits.horizontal);
    // Two rows visible of three; 150 of 200 pixels.
    KxGridScrollLayout tight = ComputeGridScrollLayout(d.Get(), 150, 50, 75);
    EXPECT_TRUE(tight.vertical);
    // The vertical range counts rows, the horizontal one pixels: 50 pixels hold two whole rows of
    // 20, which leaves 3 - 2 = 1 to scroll.
    EXPECT_EQ(tight.verticalMax, 1);
    // The window shrinks to whole rows: the 25 pixels outside the row area stay, and two rows and
    // one pixel are added, giving 66 instead of 75.
    EXPECT_EQ(tight.windowHeight, 75 - 50 + 40 + 1);
    EXPECT_TRUE(tight.horizontal);
    EXPECT_EQ(tight.horizontalMax, 50);
    // No room for a row at all.
    KxGridScrollLayout none = ComputeGridScrollLayout(d.Get(), 200, 0, 25);
    EXPECT_TRUE(none.vertical);
    EXPECT_EQ(none.verticalMax, 3);
}

TEST(GridLayout, ScrollSteps)
{
    struct Case {
        uint32_t request;
        int32_t position, first, last, page, track, step;
    };
    // The result is a signed distance, not a new position, and is cut so that the position stays
    // between first and last. Page up from 5 gives -5 rather than -20, and a thumb at 500 counts
    // as 100, so 30 moves by 70. In the last row position plus page would overflow int32_t.
    const Case cases[] = {
        {KX_SCROLL_LINE_UP, 3, 0, 10, 1, 0, -1},     {KX_SCROLL_LINE_UP, 0, 0, 10, 1, 0, 0},
        {KX_SCROLL_LINE_DOWN, 3, 0, 10, 1, 0, 1},    {KX_SCROLL_LINE_DOWN, 10, 0, 10, 1, 0, 0},
        {KX_SCROLL_PAGE_UP, 30, 0, 100, 20, 0, -20}, {KX_SCROLL_PAGE_UP, 5, 0, 100, 20, 0, -5},
        {KX_SCROLL_PAGE_DOWN, 30, 0, 100, 20, 0, 20}, {KX_SCROLL_PAGE_DOWN, 90, 0, 100, 20, 0, 10},
        {KX_SCROLL_THUMB_TRACK, 30, 0, 100, 20, 70, 40}, {KX_SCROLL_THUMB_POSITION, 30, 0, 100, 20, 10, -20},
        {KX_SCROLL_THUMB_TRACK, 30, 0, 100, 20, 500, 70}, {KX_SCROLL_TOP, 30, 0, 100, 20, 0, 0},
        {KX_SCROLL_END, 30, 0, 100, 20, 0, 0},       {KX_SCROLL_PAGE_DOWN, INT32_MAX - 1, 0, INT32_MAX, INT32_MAX, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GridScrollStep(c.request, c.position, c.first, c.last, c.page, c.track), c.step)
            << c.request << " at " << c.position;
    }
}

TEST(GridLayout, CellIndexes)
{
    Description d(3, 20, {{u"Static", 100}, {u"Edit", 80}});
    int32_t row = -1, column = -1;
    // Column 1 sits in the high 16 bits and row 2 in the low ones. Indexes count from 0, so row 3
    // and column 2 below are just outside.
    EXPECT_TRUE(GridCellIndex(d.Get(), (1u << 16) | 2, &row, &column));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 1);
    EXPECT_FALSE(GridCellIndex(d.Get(), 3, &row, &column));
    EXPECT_FALSE(GridCellIndex(d.Get(), 2u << 16, &row, &column));
    EXPECT_FALSE(GridCellIndex(nullptr, 0, &row, &column));
}

TEST(GridLayout, HeaderCopyIsBounded)
{
    Description d(1, 20, {{u"Static", 100}});
    std::u16string longText(300, u'x');
    CopyGridHeader(d.Column(0), longText.c_str());
    EXPECT_EQ(std::u16string(d.Column(0).header).size(), KX_GRID_HEADER_CHARS - 1);
    // A shorter text must end with its own terminator, or the rest of the long one would show
    // behind it.
    CopyGridHeader(d.Column(0), u"Level");
    EXPECT_EQ(std::u16string(d.Column(0).header), u"Level");
    CopyGridHeader(d.Column(0), nullptr);
    EXPECT_EQ(std::u16string(d.Column(0).header), u"Level");
}

} // namespace
