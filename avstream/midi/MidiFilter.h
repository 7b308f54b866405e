// The MIDI filters (capture and render) and what their pins share: the driver-wide port
// slots of each direction, the port requests, the streaming pins' format check.
#pragma once

#include <kx/KxInternalRequests.h>

#include "device/AudioDevice.h"

// One per MIDI filter instance, in its object bag and Context. Written at creation only.
struct MidiFilterContext {
    PKSFILTER filter;
    KxAvstreamAudioDevice* device;
};

inline constexpr ULONG kMidiPinTeardownPolls = 500;
inline constexpr ULONG kMidiRequestBytes = 1024;

// Driver-wide, shared by all devices (interlocked): a flag per port and direction, and
// the count of open pins per direction.
extern volatile LONG g_midiPortInUse[2][kMidiPortCount];
extern volatile LONG g_midiOpenPins[2];

// The lowest free port of the direction, taken; -1 when all four are in use.
LONG KxTakeMidiPort(ULONG direction);
void KxReleaseMidiPort(ULONG direction, ULONG port);

// IRQL: PASSIVE_LEVEL. A synchronous ACTIVATE or DEACTIVATE of the port.
NTSTATUS KxSendMidiPortRequest(KxAvstreamAudioDevice* device, PKEVENT event, ULONG code, ULONG direction,
                               ULONG port);
// The SetDataFormat rule of both MIDI pins.
NTSTATUS KxMidiPinSetDataFormat(PKSPIN pin, const KSDATARANGE* range);
KxAvstreamAudioDevice* KxMidiPinDevice(PKSPIN pin);
