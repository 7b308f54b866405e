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

    // The audio base's start, the MIDI side, the bulk pipes, the MIDI thread and the
    // MIDI-in reader; a failed MIDI step fails the start. PASSIVE_LEVEL.
    NTSTATUS StartDevice() override;
    // The MIDI control codes, then the base's switch. IRQL <= DISPATCH_LEVEL.
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength,
                            size_t inputLength, ULONG_PTR* bytes) override;
    void OnAudioBlockingSysex() override;

  private:
    // Selects the configuration (every interface at setting 0) unless the bulk pipes are
    // recorded already, and records the bulk pipes of the MIDI streaming interface. A two-interface device
    // of the A368 and C581 groups runs MIDI only: its audio starts are refused.
    NTSTATUS SelectMidiConfiguration();
};
