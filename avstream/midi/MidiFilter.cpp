#include "midi/MidiFilter.h"

#include <kx/KxIoctl.h>

#include "descriptors/Handlers.h"
#include "primitives/KernelPool.h"
#include "requests/InternalRequests.h"

volatile LONG g_midiPortInUse[2][kMidiPortCount];
volatile LONG g_midiOpenPins[2];

namespace {

void FreeMidiFilter(PVOID item) { PoolFree(item); }

bool OpenOrSame(const GUID& range, const GUID& format) {
    return RtlEqualMemory(&range, &GUID_NULL, sizeof(GUID)) || RtlEqualMemory(&range, &format, sizeof(GUID));
}

} // namespace

LONG KxTakeMidiPort(ULONG direction) {
    for (ULONG port = 0; port < kMidiPortCount; ++port)
        if (InterlockedCompareExchange(&g_midiPortInUse[direction][port], 1, 0) == 0)
            return LONG(port);
    return -1;
}

void KxReleaseMidiPort(ULONG direction, ULONG port) {
    if (port < kMidiPortCount)
        InterlockedExchange(&g_midiPortInUse[direction][port], 0);
}

NTSTATUS KxSendMidiPortRequest(KxAvstreamAudioDevice* device, PKEVENT event, ULONG code, ULONG direction,
                               ULONG port) {
    PAGED_CODE();
    MidiPortRequest request = {direction, port};
    ULONG_PTR returned = 0;
    return SendInternalRequest(device->ksDevice, event, code, &request, sizeof(request), nullptr, 0, &returned);
}

NTSTATUS KxMidiPinSetDataFormat(PKSPIN pin, const KSDATARANGE* range) {
    PAGED_CODE();
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (range == nullptr || format == nullptr || !OpenOrSame(range->MajorFormat, format->MajorFormat) ||
        !OpenOrSame(range->SubFormat, format->SubFormat) || !OpenOrSame(range->Specifier, format->Specifier))
        return STATUS_NO_MATCH;
    return pin->Context ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
}

KxAvstreamAudioDevice* KxMidiPinDevice(PKSPIN pin) {
    PKSDEVICE device = KsPinGetDevice(pin);
    return device ? static_cast<KxAvstreamAudioDevice*>(device->Context) : nullptr;
}

NTSTATUS MidiFilterCreate(PKSFILTER filter, PIRP) {
    PAGED_CODE();
    auto* device = static_cast<KxAvstreamAudioDevice*>(filter->Context);
    auto* context = static_cast<MidiFilterContext*>(PoolAllocate(sizeof(MidiFilterContext)));
    if (context == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    context->filter = filter;
    context->device = device;
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, FreeMidiFilter);
    if (!NT_SUCCESS(status)) {
        PoolFree(context);
        return status;
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS MidiFilterClose(PKSFILTER, PIRP) {
    PAGED_CODE();
    return STATUS_SUCCESS;
}
