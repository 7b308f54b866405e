// What the MIDI request side needs of the USB side of a MIDI device: one
// write of event packets on the bulk OUT pipe at a time, and the device's
// answer to the SysEx that blocks audio.
#pragma once

#include <cstdint>

#include "kplat/Wdm.h"

class MidiUsbLink {
  public:
    virtual ~MidiUsbLink() = default;
    // True while the last write sent has not completed. IRQL <= DISPATCH_LEVEL.
    virtual bool WriteInFlight() = 0;
    // Room for one write of up to capacity bytes; null without memory. PASSIVE_LEVEL.
    virtual uint8_t* BeginWrite(uint32_t capacity) = 0;
    // Sends the first length bytes of that room as one write, or gives the room
    // back for length 0. STATUS_SUCCESS when sent: the write is then in flight
    // until its completion calls MidiPorts::OnWriteComplete. PASSIVE_LEVEL.
    virtual NTSTATUS EndWrite(uint32_t length) = 0;
    // A SysEx about to be written asks the device to run without audio; the
    // device decides whether its model obeys. PASSIVE_LEVEL.
    virtual void OnAudioBlockingSysex() = 0;
};
