/*
 * Lays out a meter along the longer side of its client area, either as one solid bar or as
 * numbered segments. ComputeMeterGeometry divides that side into equal steps, and the rectangle
 * functions multiply the steps back into pixels, so they need the geometry and the range to belong
 * together. Segments count from 1, starting at the left, or at the bottom of a vertical meter.
 * Values outside the range are clamped before they are measured.
 */
#include "kxdlg/MeterGeometry.h"

int32_t MeterSpan(int32_t minimum, int32_t maximum)
{
    int64_t span = static_cast<int64_t>(maximum) - minimum;
    // An empty or reversed range counts as one step, so ComputeMeterGeometry can divide by the
    // result.
    if (span < 1) {
        return 1;
    }
    return span > INT32_MAX ? INT32_MAX : static_cast<int32_t>(span);
}

int32_t ClampMeterValue(int32_t value, int32_t minimum, int32_t maximum)
{
    // A reversed range collapses to its minimum, so every value gives minimum.
    if (maximum < minimum) {
        maximum = minimum;
    }
    if (value < minimum) {
        return minimum;
    }
    return value > maximum ? maximum : value;
}

KxMeterGeometry ComputeMeterGeometry(int32_t clientWidth, int32_t clientHeight, int32_t minimum,
                                     int32_t maximum)
{
    KxMeterGeometry g{};
    g.vertical = clientWidth < clientHeight;
    g.length = g.vertical ? clientHeight : clientWidth;
    if (g.length < 0) {
        g.length = 0;
    }
    // A client of 200 by 20 with the range 0 to 10 has pitch 20, gap 3 and segment 17. The gap is
    // at least 1, so a pitch below 2 leaves a segment of 0 or less; MeterDrawsSolid chooses the
    // solid bar there.
    g.pitch = g.length / MeterSpan(minimum, maximum);
    g.gap = g.pitch / 6;
    if (g.gap < 1) {
        g.gap = 1;
    }
    g.segment = g.pitch - g.gap;
    return g;
}

bool MeterDrawsSolid(const KxMeterGeometry& geometry, uint32_t style)
{
    return geometry.pitch < 2 || (style & KX_METER_SOLID_STYLE);
}

KxMeterZone MeterSolidZone(int32_t value, int32_t warn, int32_t over)
{
    // Tested first, so overload wins even when warn lies above over.
    if (value >= over) {
        return KX_METER_OVERLOAD;
    }
    return value >= warn ? KX_METER_WARNING : KX_METER_NORMAL;
}

KxDlgRect MeterSolidRect(const KxDlgRect& client, const KxMeterGeometry& geometry, int32_t value,
                         int32_t minimum, int32_t maximum)
{
    int64_t steps = static_cast<int64_t>(ClampMeterValue(value, minimum, maximum)) - minimum;
    int64_t length = steps * geometry.pitch;
    KxDlgRect r = client;
    if (geometry.vertical) {
        r.top = static_cast<int32_t>(client.bottom - length);
    } else {
        r.right = static_cast<int32_t>(client.left + length);
    }
    return r;
}

KxMeterZone MeterSegmentZone(int32_t i, int32_t value, int32_t minimum, int32_t maximum, int32_t warn,
                             int32_t over)
{
    int64_t lit = static_cast<int64_t>(ClampMeterValue(value, minimum, maximum)) - minimum;
    // Segment i stands for the value minimum + i. With the range 0 to 10 and value 4, segments 1
    // to 4 are lit; with warn at 7, segment 7 is the first in the warning zone.
    if (i > lit) {
        return KX_METER_UNLIT;
    }
    if (i < static_cast<int64_t>(warn) - minimum) {
        return KX_METER_NORMAL;
    }
    if (i < static_cast<int64_t>(over) - minimum) {
        return KX_METER_WARNING;
    }
    return KX_METER_OVERLOAD;
}

// A horizontal segment is shifted right by one pixel, a vertical one is not. With pitch 20 and
// segment 17, segment 2 spans 21 to 38 from the left, or 20 to 37 up from the bottom.
KxDlgRect MeterSegmentRect(const KxDlgRect& client, const KxMeterGeometry& geometry, int32_t i)
{
    int64_t offset = static_cast<int64_t>(i - 1) * geometry.pitch;
    KxDlgRect r = client;
    if (geometry.vertical) {
        r.bottom = static_cast<int32_t>(client.bottom - offset);
        r.top = static_cast<int32_t>(client.bottom - offset - geometry.segment);
    } else {
        r.left = static_cast<int32_t>(client.left + offset + 1);
        r.right = static_cast<int32_t>(client.left + offset + geometry.segment + 1);
    }
    return r;
}

namespace {

int32_t BarLength(const KxMeterGeometry& geometry, int32_t minimum, int32_t maximum)
{
    // The last segment has no gap after it: 10 steps of 20 with gap 3 make 197.
    return MeterSpan(minimum, maximum) * geometry.pitch - geometry.gap;
}

} // namespace

KxDlgRect MeterBarRect(const KxDlgRect& client, const KxMeterGeometry& geometry, int32_t minimum,
                       int32_t maximum)
{
    KxDlgRect r = client;
    if (geometry.vertical) {
        r.bottom = r.top + BarLength(geometry, minimum, maximum);
    } else {
        r.right = r.left + BarLength(geometry, minimum, maximum);
    }
    return r;
}

KxMeterSize MeterResizedSize(int32_t clientWidth, int32_t clientHeight,
                             const KxMeterGeometry& geometry, int32_t minimum, int32_t maximum)
{
    int32_t bar = BarLength(geometry, minimum, maximum);
    if (geometry.vertical) {
        return {clientWidth + 1, bar};
    }
    // The extra pixel holds the shift in MeterSegmentRect: with a bar of 197, the tenth segment
    // ends at 198.
    return {bar + 1, clientHeight};
}

void UnpackMeterRange(uint32_t packed, int32_t* minimum, int32_t* maximum)
{
    // The two words may come in either order: 0x000A0064 gives minimum 10 and maximum 100.
    int32_t a = static_cast<int32_t>(packed & 0xFFFF);
    int32_t b = static_cast<int32_t>(packed >> 16);
    *minimum = a < b ? a : b;
    *maximum = a < b ? b : a;
}

uint32_t PackMeterPair(int32_t low, int32_t high)
{
    // The mask keeps the sign bits of a negative low out of the high word.
    return (static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFF);
}
