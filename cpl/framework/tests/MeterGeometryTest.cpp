/*
 * Checks how a level meter turns its client size, range and value into rectangles and colour
 * zones. ComputeMeterGeometry comes first: it yields direction, pitch, gap and segment length, and
 * the rectangle functions take that result along with the client rectangle. Zones need no
 * geometry, only the value and the thresholds. Most numbers come from one meter of 20 x 110 with
 * range 0 to 10, whose pitch is 11.
 */
#include "kxdlg/MeterGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct GeometryCase {
    int32_t width, height, minimum, maximum;
    bool vertical;
    int32_t pitch, gap, segment;
};

// The pitch is the longer side divided by the range, rounded down: 110 / 10 = 11. The gaps here
// are a sixth of the pitch but at least 1, so 60 gives 10 and 110 gives 18, and the segment is
// what remains. A pitch of 0 therefore gives a segment of -1, which drawing code must expect.
const GeometryCase kGeometryCases[] = {
    {20, 110, 0, 10, true, 11, 1, 10},   // the reference meter
    {110, 20, 0, 10, false, 11, 1, 10},  // lying down
    {20, 20, 0, 10, false, 2, 1, 1},     // square counts as horizontal
    {20, 600, 0, 10, true, 60, 10, 50},
    {20, 110, 5, 5, true, 110, 18, 92},  // empty range counts as 1
    {20, 110, 0, 1000, true, 0, 1, -1},  // pitch below 1
    {0, 0, 0, 10, false, 0, 1, -1},
    {20, 110, 0, 65535, true, 0, 1, -1},
};

TEST(MeterGeometry, FromClientAndRange)
{
    for (const GeometryCase& c : kGeometryCases) {
        KxMeterGeometry g = ComputeMeterGeometry(c.width, c.height, c.minimum, c.maximum);
        EXPECT_EQ(g.vertical, c.vertical) << c.width << "x" << c.height;
        EXPECT_EQ(g.pitch, c.pitch) << c.width << "x" << c.height;
        EXPECT_EQ(g.gap, c.gap) << c.width << "x" << c.height;
        EXPECT_EQ(g.segment, c.segment) << c.width << "x" << c.height;
    }
}

TEST(MeterGeometry, ReferenceMeterSegments)
{
    // 20 x 110, range 0 to 10, value 8, warn 7, over 9.
    std::vector<KxMeterZone> zones;
    // Segments count from 1. Those up to the value 8 are lit, and each takes the zone of its own
    // number: 1 to 6 are normal, 7 and 8 warn, 9 and 10 stay unlit.
    for (int32_t i = 1; i <= 10; ++i) {
        zones.push_back(MeterSegmentZone(i, 8, 0, 10, 7, 9));
    }
    std::vector<KxMeterZone> expected(6, KX_METER_NORMAL);
    expected.insert(expected.end(), {KX_METER_WARNING, KX_METER_WARNING, KX_METER_UNLIT, KX_METER_UNLIT});
    EXPECT_EQ(zones, expected);

    KxMeterGeometry g = ComputeMeterGeometry(20, 110, 0, 10);
    KxDlgRect client{0, 0, 20, 110};
    // Segments stack upwards from the bottom edge: number 2 ends one pitch higher, at 110 - 11 =
    // 99, and starts 10 above that.
    EXPECT_EQ(MeterSegmentRect(client, g, 1), (KxDlgRect{0, 100, 20, 110}));
    EXPECT_EQ(MeterSegmentRect(client, g, 2), (KxDlgRect{0, 89, 20, 99}));
    EXPECT_EQ(MeterSegmentRect(client, g, 10), (KxDlgRect{0, 1, 20, 11}));
    EXPECT_FALSE(MeterDrawsSolid(g, 0));
    EXPECT_TRUE(MeterDrawsSolid(g, KX_METER_SOLID_STYLE));
}

TEST(MeterGeometry, HorizontalSegmentsStartOnePixelIn)
{
    KxMeterGeometry g = ComputeMeterGeometry(110, 20, 0, 10);
    KxDlgRect client{0, 0, 110, 20};
    EXPECT_EQ(MeterSegmentRect(client, g, 1), (KxDlgRect{1, 0, 11, 20}));
    // Two pitches of 11 plus the starting pixel give 23.
    EXPECT_EQ(MeterSegmentRect(client, g, 3), (KxDlgRect{23, 0, 33, 20}));
}

TEST(MeterGeometry, SolidBar)
{
    KxMeterGeometry g = ComputeMeterGeometry(20, 110, 0, 10);
    KxDlgRect client{0, 0, 20, 110};
    EXPECT_EQ(MeterSolidRect(client, g, 8, 0, 10), (KxDlgRect{0, 22, 20, 110})); // 88 high
    // A solid bar has one zone for its whole length, chosen by the value; reaching a threshold is
    // enough.
    EXPECT_EQ(MeterSolidZone(8, 7, 9), KX_METER_WARNING);
    EXPECT_EQ(MeterSolidZone(9, 7, 9), KX_METER_OVERLOAD);
    EXPECT_EQ(MeterSolidZone(6, 7, 9), KX_METER_NORMAL);

    // The bar measures from the minimum: range 5 to 15 on 110 pixels, value 13.
    KxMeterGeometry shifted = ComputeMeterGeometry(20, 110, 5, 15);
    EXPECT_EQ(MeterSolidRect(client, shifted, 13, 5, 15).Height(), 88);

    KxMeterGeometry lying = ComputeMeterGeometry(110, 20, 0, 10);
    // Unlike the segments, a horizontal solid bar starts at 0, and 3 * 11 makes it 33 long.
    EXPECT_EQ(MeterSolidRect(KxDlgRect{0, 0, 110, 20}, lying, 3, 0, 10), (KxDlgRect{0, 0, 33, 20}));
}

struct ClampCase {
    int32_t value, minimum, maximum, clamped;
};

// With a reversed range, as in the last row, the minimum wins.
const ClampCase kClampCases[] = {
    {8, 0, 10, 8}, {-5, 0, 10, 0}, {11, 0, 10, 10}, {INT32_MAX, 0, 10, 10},
    {INT32_MIN, 0, 10, 0}, {3, 5, 5, 5}, {7, 5, 3, 5},
};

TEST(MeterGeometry, ValuesClampToTheRange)
{
    for (const ClampCase& c : kClampCases) {
        EXPECT_EQ(ClampMeterValue(c.value, c.minimum, c.maximum), c.clamped) << c.value;
    }
    KxMeterGeometry g = ComputeMeterGeometry(20, 110, 0, 10);
    KxDlgRect client{0, 0, 20, 110};
    EXPECT_EQ(MeterSolidRect(client, g, INT32_MAX, 0, 10), (KxDlgRect{0, 0, 20, 110}));
    EXPECT_EQ(MeterSolidRect(client, g, INT32_MIN, 0, 10), (KxDlgRect{0, 110, 20, 110}));
    EXPECT_EQ(MeterSegmentZone(1, INT32_MIN, 0, 10, 7, 9), KX_METER_UNLIT);
    EXPECT_EQ(MeterSegmentZone(10, INT32_MAX, 0, 10, 7, 9), KX_METER_OVERLOAD);
    // Zones at the i32 limits do not overflow.
    EXPECT_EQ(MeterSegmentZone(1, 10, 0, 10, INT32_MAX, INT32_MAX), KX_METER_NORMAL);
    // Both thresholds are reached here, and overload takes precedence over warning.
    EXPECT_EQ(MeterSegmentZone(1, 10, 0, 10, INT32_MIN, INT32_MIN), KX_METER_OVERLOAD);
}

TEST(MeterGeometry, EmptyRangeCountsAsOne)
{
    EXPECT_EQ(MeterSpan(5, 5), 1);
    EXPECT_EQ(MeterSpan(6, 5), 1);
    EXPECT_EQ(MeterSpan(0, 65535), 65535);
    KxMeterGeometry g = ComputeMeterGeometry(20, 110, 5, 5);
    KxDlgRect client{0, 0, 20, 110};
    // The span of 1 only avoids a division by zero; the value still lies 0 above the minimum, so
    // nothing is lit.
    EXPECT_EQ(MeterSolidRect(client, g, 5, 5, 5).Height(), 0);
    EXPECT_EQ(MeterSegmentZone(1, 5, 5, 5, 7, 9), KX_METER_UNLIT);
}

TEST(MeterGeometry, BarRectAndResize)
{
    KxMeterGeometry g = ComputeMeterGeometry(20, 110, 0, 10);
    // Ten pitches of 11 less the gap after the last segment make 109.
    EXPECT_EQ(MeterBarRect(KxDlgRect{0, 0, 20, 110}, g, 0, 10), (KxDlgRect{0, 0, 20, 109}));
    KxMeterSize s = MeterResizedSize(20, 110, g, 0, 10);
    // Only a vertical meter changes size: it becomes one pixel wider and loses the last gap, while
    // the horizontal one below keeps 110 x 20.
    EXPECT_EQ(s.width, 21);
    EXPECT_EQ(s.height, 109);
    KxMeterGeometry lying = ComputeMeterGeometry(110, 20, 0, 10);
    EXPECT_EQ(MeterBarRect(KxDlgRect{0, 0, 110, 20}, lying, 0, 10), (KxDlgRect{0, 0, 109, 20}));
    s = MeterResizedSize(110, 20, lying, 0, 10);
    EXPECT_EQ(s.width, 110);
    EXPECT_EQ(s.height, 20);
}

TEST(MeterGeometry, RangeHalvesInEitherOrder)
{
    int32_t lo = -1, hi = -1;
    // The first argument of PackMeterPair goes to the low 16 bits, the second to the high ones,
    // and unpacking sorts them. The halves are unsigned, so 0xFFFF reads back as 65535, and a
    // negative argument must not spill into the other half.
    UnpackMeterRange(PackMeterPair(10, 0), &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    UnpackMeterRange(PackMeterPair(0, 10), &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    UnpackMeterRange(0xFFFF0001u, &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 65535);
    EXPECT_EQ(PackMeterPair(7, 9), 0x00090007u);
    EXPECT_EQ(PackMeterPair(-1, 0), 0x0000FFFFu);
}

} // namespace
