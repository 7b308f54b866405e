// What the MIDI models (9646, 9647, A368, C581) add over their USB-MIDI base: the MIDI
// ring's size, the bring-up of the MIDI side, the MIDI control codes in their request
// switch, and which devices obey the SysEx that asks them to run without audio.
#pragma once

#include "ModelDevice.h"
#include "midi/MidiUsbDevice.h"

inline constexpr uint32_t kMidiRingLarge = 2048; // 9646, 9647
inline constexpr uint32_t kMidiRingSmall = 1024; // A368, C581

// The MIDI ring of the model class.
uint32_t MidiRingSizeFor(ModelClass modelClass);
// Product ids whose devices take the audio-blocking SysEx: 0xA368..0xA36C and 0xA36F.
bool ObeysAudioBlockingSysex(USHORT productId);

class MidiModel : public ModelDevice<MidiUsbDevice> {
  public:
    using ModelDevice::ModelDevice;

    // The model's bring-up (the MIDI events and ring come with the base's start, before
    // the worker), then the bulk pipes its configuration recorded and the MIDI-in reader;
    // the reader's failure fails the start. PASSIVE_LEVEL.
    NTSTATUS StartDevice() override;
    // The MIDI control codes, then the model's switch. IRQL <= DISPATCH_LEVEL.
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                            size_t inputLength, ULONG_PTR* bytes) override;
    uint32_t MidiRingSize() const override { return MidiRingSizeFor(Record().modelClass); }
    // PASSIVE_LEVEL, on the MIDI thread (the worker).
    void OnAudioBlockingSysex() override;

  protected:
    // The worker's MIDI-in and MIDI-out events, after its own three. Worker thread only.
    ULONG AddWorkerWaitObjects(PVOID* objects, ULONG count) override;
    void ServeWorkerObject(ULONG index) override;
};
