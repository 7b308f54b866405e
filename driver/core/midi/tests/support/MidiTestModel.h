// A model for the MIDI port tests: the audio device base with MidiPorts
// wired in as a MIDI model wires it, and a USB side that records writes.
#pragma once

#include <cstdint>
#include <vector>

#include "device/AudioDeviceBase.h"
#include "midi/MidiPorts.h"

inline constexpr USHORT kMidiTestProductId = 0xA361;

// Records every write; a write stays in flight until the test completes it.
class RecordingMidiLink : public MidiUsbLink {
  public:
    bool WriteInFlight() override { return _inFlight; }
    uint8_t* BeginWrite(uint32_t capacity) override;
    NTSTATUS EndWrite(uint32_t length) override;
    void OnAudioBlockingSysex() override { ++audioBlockingSysex; }

    // Ends the write in flight as the pipe's completion would.
    void CompleteWrite(MidiPorts& ports);

    std::vector<std::vector<uint8_t>> writes;
    int audioBlockingSysex = 0;
    bool failNextRoom = false;
    NTSTATUS nextSendStatus = STATUS_SUCCESS;

  private:
    std::vector<uint8_t> _room;
    bool _inFlight = false;
};

class MidiTestModel : public AudioDeviceBase {
  public:
    explicit MidiTestModel(WDFDEVICE device) : AudioDeviceBase(device) {}

    NTSTATUS StartDevice() override;
    NTSTATUS CreateQueues() override;
    NTSTATUS OnD0Entry() override;
    NTSTATUS OnD0Exit() override;
    void Shutdown() override;
    NTSTATUS OnModelRequest(ULONG code, WDFREQUEST request, size_t outputLength, size_t inputLength,
                            ULONG_PTR* bytes) override;

    MidiPorts midi;
    RecordingMidiLink link;
};

UsbDeviceRoot* ConstructMidiTestModel(WDFDEVICE device, USHORT productId);
