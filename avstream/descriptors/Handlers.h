// The filter, pin, intersection and property handlers the descriptor tables name.
// IRQL: PASSIVE_LEVEL (Process of the render pin: up to DISPATCH_LEVEL).
#pragma once

#include "kplat/KsMedia.h"

NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS AudioFilterClose(PKSFILTER filter, PIRP irp);
NTSTATUS MidiFilterCreate(PKSFILTER filter, PIRP irp);
NTSTATUS MidiFilterClose(PKSFILTER filter, PIRP irp);

NTSTATUS CapturePinCreate(PKSPIN pin, PIRP irp);
NTSTATUS CapturePinProcess(PKSPIN pin);
NTSTATUS CapturePinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                 const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS CapturePinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);

NTSTATUS RenderPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS RenderPinProcess(PKSPIN pin);
void RenderPinReset(PKSPIN pin);
NTSTATUS RenderPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS RenderPinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
void RenderPinDisconnect(PKSPIN pin);
// Both audio streaming pins.
NTSTATUS AudioPinIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE range, PKSDATARANGE matching,
                           ULONG size, PVOID data, PULONG dataSize);

NTSTATUS MidiCapturePinCreate(PKSPIN pin, PIRP irp);
NTSTATUS MidiCapturePinClose(PKSPIN pin, PIRP irp);
NTSTATUS MidiCapturePinProcess(PKSPIN pin);
NTSTATUS MidiCapturePinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat,
                                     PKSMULTIPLE_ITEM oldAttributes, const KSDATARANGE* range,
                                     const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS MidiCapturePinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);

NTSTATUS MidiRenderPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS MidiRenderPinClose(PKSPIN pin, PIRP irp);
NTSTATUS MidiRenderPinProcess(PKSPIN pin);
NTSTATUS MidiRenderPinSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat,
                                    PKSMULTIPLE_ITEM oldAttributes, const KSDATARANGE* range,
                                    const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS MidiRenderPinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);

NTSTATUS PinGlobalCInstancesHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS AudioLatencyHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS AudioPositionHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS CaptureMuteHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS CaptureVolumeHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS RenderMuteHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS RenderVolumeHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS RenderNodeBasicSupportHandler(PIRP irp, PKSIDENTIFIER request, PVOID data);
