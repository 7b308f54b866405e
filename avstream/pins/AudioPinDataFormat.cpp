#include "pins/AudioPinDataFormat.h"

#include "descriptors/Handlers.h"
#include "formats/AudioFormat.h"

namespace {

bool RangeNamesFormat(const KSDATARANGE* range, const KSDATAFORMAT* format) {
    auto ok = [](const GUID& r, const GUID& f) {
        return RtlEqualMemory(&r, &GUID_NULL, sizeof(GUID)) || RtlEqualMemory(&r, &f, sizeof(GUID));
    };
    return range && format && ok(range->MajorFormat, format->MajorFormat) &&
           ok(range->SubFormat, format->SubFormat) && ok(range->Specifier, format->Specifier);
}

} // namespace

NTSTATUS KxAudioPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, const KSDATARANGE* range, bool render,
                                 KxApplyPinRange apply) {
    PAGED_CODE();
    if (!RangeNamesFormat(range, pin->ConnectionFormat))
        return STATUS_NO_MATCH;
    if (pin->Context == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (oldFormat != nullptr)
        return apply(pin, range);
    return ValidateAudioFormat(render, pin->Id, pin->Descriptor, pin->ConnectionFormat, range);
}

NTSTATUS AudioPinIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE range, PKSDATARANGE matching, ULONG size,
                           PVOID data, PULONG dataSize) {
    PAGED_CODE();
    return IntersectAudioRange(range, matching, size, data, dataSize);
}
