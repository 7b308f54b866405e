// The format entry points both audio pins share: the SetDataFormat rule around each pin's
// own applying, and the intersection handler.
#pragma once

#include "kplat/KsMedia.h"

// IRQL: PASSIVE_LEVEL, the pin's control mutex held. Applies a checked range to a created
// pin (its Context is the pin's own).
typedef NTSTATUS (*KxApplyPinRange)(PKSPIN pin, const KSDATARANGE* range);

// IRQL: PASSIVE_LEVEL, the pin's control mutex held (the filter's at creation). A range
// that does not name the connection format (each GUID the same or null): STATUS_NO_MATCH;
// no context: STATUS_INVALID_DEVICE_REQUEST. A change of format (an old one given) goes to
// apply; the proposal at creation is only checked against the range.
NTSTATUS KxAudioPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, const KSDATARANGE* range, bool render,
                                 KxApplyPinRange apply);
