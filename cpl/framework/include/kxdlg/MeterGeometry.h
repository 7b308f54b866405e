// The level meter's arithmetic: geometry, zones and the rectangles it paints.
#pragma once

#include <cstdint>

#include "kxdlg/KxDlgRect.h"

// Meter style bit: one solid bar instead of segments.
inline constexpr uint32_t KX_METER_SOLID_STYLE = 0x80000;

enum KxMeterZone : int32_t {
    KX_METER_NORMAL = 0,
    KX_METER_WARNING = 1,
    KX_METER_OVERLOAD = 2,
    KX_METER_UNLIT = 3,
};

struct KxMeterGeometry {
    bool vertical;
    int32_t length;  // the longer client dimension
    int32_t pitch;   // one step of the range
    int32_t gap;     // between segments
    int32_t segment; // pitch - gap
};

// maximum - minimum, where an empty or inverted range counts as 1.
int32_t MeterSpan(int32_t minimum, int32_t maximum);
int32_t ClampMeterValue(int32_t value, int32_t minimum, int32_t maximum);

KxMeterGeometry ComputeMeterGeometry(int32_t clientWidth, int32_t clientHeight, int32_t minimum,
                                     int32_t maximum);

// The solid bar is drawn when the pitch is below 2 or the style asks for it.
bool MeterDrawsSolid(const KxMeterGeometry& geometry, uint32_t style);
KxMeterZone MeterSolidZone(int32_t value, int32_t warn, int32_t over);
// The solid bar of the (clamped) value: pitch x (value - minimum) from the
// bottom (vertical) or the left edge, across the client.
KxDlgRect MeterSolidRect(const KxDlgRect& client, const KxMeterGeometry& geometry, int32_t value,
                         int32_t minimum, int32_t maximum);

// Segment i (1 to span) of the (clamped) value.
KxMeterZone MeterSegmentZone(int32_t i, int32_t value, int32_t minimum, int32_t maximum, int32_t warn,
                             int32_t over);
KxDlgRect MeterSegmentRect(const KxDlgRect& client, const KxMeterGeometry& geometry, int32_t i);

// MTR_GETBARRECT: the client rectangle with its long side span x pitch - gap.
KxDlgRect MeterBarRect(const KxDlgRect& client, const KxMeterGeometry& geometry, int32_t minimum,
                       int32_t maximum);

// MTR_SETRANGE's window size for the new range.
struct KxMeterSize {
    int32_t width;
    int32_t height;
};
KxMeterSize MeterResizedSize(int32_t clientWidth, int32_t clientHeight,
                             const KxMeterGeometry& geometry, int32_t minimum, int32_t maximum);

// Two unsigned 16-bit halves of a message parameter; MTR_SETRANGE takes the
// smaller as the minimum.
void UnpackMeterRange(uint32_t packed, int32_t* minimum, int32_t* maximum);
uint32_t PackMeterPair(int32_t low, int32_t high);
