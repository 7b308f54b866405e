// Grid creation data: whatever passes the check must copy, lay out and free
// cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxdlg/GridLayout.h"
#include "kxdlg/MeterGeometry.h"
#include "kxdlg/ScrollTracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(GridDescription)) {
        return 0;
    }
    GridDescription head;
    std::memcpy(&head, data, sizeof head);
    // The description the grid is given: the head, then as many column
    // records as it announces (filled from the input, zero beyond it).
    int32_t columns = head.columns > 0 && head.columns <= KX_GRID_MAX_COLUMNS ? head.columns : 1;
    std::vector<uint64_t> storage(GridDescriptionSize(columns) / 8 + 1, 0);
    std::memcpy(storage.data(), data, size < storage.size() * 8 ? size : storage.size() * 8);
    auto* d = reinterpret_cast<GridDescription*>(storage.data());
    if (d->columns > columns) {
        return 0;
    }
    if (!CheckGridDescription(d)) {
        return 0;
    }
    GridDescription* copy = CopyGridDescription(d);
    if (!copy) {
        return 0;
    }
    for (int32_t c = 0; c < copy->columns; ++c) {
        if (GridColumns(copy)[c].cells) {
            __builtin_trap();
        }
    }
    int32_t probe = static_cast<int32_t>(size);
    GridCellRect(copy, copy->rows - 1, copy->columns - 1, 18);
    GridUpDownRect(copy, 0, 0);
    ComputeGridScrollLayout(copy, probe, probe, probe);
    GridScrollStep(data[size - 1] % 9, probe, 0, copy->rows, 1, -probe);
    int32_t row = 0, column = 0;
    if (GridCellIndex(copy, static_cast<uint32_t>(probe) * 2654435761u, &row, &column) &&
        (row >= copy->rows || column >= copy->columns)) {
        __builtin_trap();
    }
    KxMeterGeometry g = ComputeMeterGeometry(head.rows, head.rowHeight, head.columns & 0xFFFF, head.reserved & 0xFFFF);
    MeterSolidRect({0, 0, head.rows, head.rowHeight}, g, head.columns, head.columns & 0xFFFF, head.reserved & 0xFFFF);
    FreeGridDescription(copy);
    return 0;
}
