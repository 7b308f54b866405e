#include "midi/MidiPinResources.h"

#include "midi/MidiFilter.h"

namespace {

constexpr ULONG kMidiTimerResolution = 10000; // 1 ms, in 100 ns units

} // namespace

bool KxTakeMidiPinPort(MidiPinResources* resources, ULONG direction) {
    PAGED_CODE();
    const LONG port = KxTakeMidiPort(direction);
    if (port < 0)
        return false;
    resources->direction = direction;
    resources->port = ULONG(port);
    resources->portTaken = TRUE;
    return true;
}

NTSTATUS KxFinishMidiPinCreate(PKSPIN pin, MidiPinResources* resources, PVOID context, PFNKSFREE freeContext) {
    PAGED_CODE();
    const ULONG direction = resources->direction;
    const ULONG port = resources->port;
    NTSTATUS status = pin->Id > 1 ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
        ExSetTimerResolution(kMidiTimerResolution, TRUE);
        resources->timerResolution = TRUE;
        InterlockedIncrement(&g_midiOpenPins[direction]);
        status = KsAddItemToObjectBag(pin->Bag, context, freeContext);
        if (!NT_SUCCESS(status))
            InterlockedDecrement(&g_midiOpenPins[direction]);
    }
    if (!NT_SUCCESS(status)) {
        freeContext(context); // resources goes with it
        KxReleaseMidiPort(direction, port);
        return status;
    }
    pin->Context = context;
    return STATUS_SUCCESS;
}

void KxReleaseMidiPinPort(MidiPinResources* resources) {
    PAGED_CODE();
    if (!resources->portTaken)
        return;
    InterlockedDecrement(&g_midiOpenPins[resources->direction]);
    KxReleaseMidiPort(resources->direction, resources->port);
    resources->portTaken = FALSE;
}

void KxReleaseMidiPinTimer(MidiPinResources* resources) {
    PAGED_CODE();
    if (resources->timerResolution)
        ExSetTimerResolution(kMidiTimerResolution, FALSE);
    resources->timerResolution = FALSE;
}
