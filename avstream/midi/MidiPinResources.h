// What an open MIDI pin holds, shared by the capture and render pins: a port of its
// direction, a place in the direction's open-pin count and a 1 ms timer-resolution
// request; taken at creation, given back at close and teardown.
#pragma once

#include "kplat/Ks.h"

// One per MIDI pin, in its context. Written in Create and Close (PASSIVE_LEVEL, the
// filter's control mutex held) and in the teardown that frees the pin (nothing else runs
// on the pin then); direction and port are read-only once taken.
struct MidiPinResources {
    ULONG direction;
    ULONG port;
    BOOLEAN portTaken;       // the port and, once created, the open-pin count
    BOOLEAN timerResolution; // holds the timer-resolution request
};

// IRQL: PASSIVE_LEVEL. The lowest free port of the direction, taken into *resources; false
// when all are in use.
bool KxTakeMidiPinPort(MidiPinResources* resources, ULONG direction);

// IRQL: PASSIVE_LEVEL, the end of a MIDI pin's Create (filter's control mutex held). Checks
// the pin id, raises the timer resolution, counts the pin open and puts context in the
// pin's object bag with freeContext, then makes it the pin's Context. On failure every step
// is undone: freeContext tears the context down and frees it, and the port goes back.
NTSTATUS KxFinishMidiPinCreate(PKSPIN pin, MidiPinResources* resources, PVOID context, PFNKSFREE freeContext);

// IRQL: PASSIVE_LEVEL, a MIDI pin's Close (filter's control mutex held). Gives back the
// open-pin count and the port, once.
void KxReleaseMidiPinPort(MidiPinResources* resources);

// IRQL: PASSIVE_LEVEL, a MIDI pin's teardown. Drops the timer-resolution request, once.
void KxReleaseMidiPinTimer(MidiPinResources* resources);
