// The USB-MIDI device base: the audio device base with USB-MIDI 1.0 over a bulk IN and a
// bulk OUT pipe, four MIDI ports each way. The request side (ports, queues, rings, SysEx
// assembly and packing) is MidiPorts; this class is its USB side: the continuous reader of
// the IN pipe, one chunked write at a time on the OUT pipe and the D0 hooks. The model's
// worker thread serves the two MIDI events with DeliverMidiIn and SendMidiOut.
#pragma once

#include "device/AudioDeviceBase.h"
#include "midi/MidiPorts.h"
#include "midi/MidiUsbLink.h"

class MidiUsbDevice : public AudioDeviceBase {
  public:
    // Every MIDI-out chunk waits at most this long for the device (100 ns units).
    static constexpr LONGLONG kWriteTimeout = WDF_REL_TIMEOUT_IN_SEC(5);
    static constexpr int kWriteDrainPolls = 100;
    static constexpr LONGLONG kWriteDrainPoll = -50LL * 10000; // 50 ms, relative
    static constexpr uint32_t kDefaultMidiRingSize = 2048;

    explicit MidiUsbDevice(WDFDEVICE device);
    ~MidiUsbDevice() override;

    // The audio base's start, then the MIDI events, the MIDI ring of MidiRingSize bytes and
    // the SysEx assemblers; STATUS_UNSUCCESSFUL when any can't be had. PASSIVE_LEVEL.
    NTSTATUS StartDevice() override;
    // Bytes of the MIDI ring (a power of two). Any IRQL.
    virtual uint32_t MidiRingSize() const { return kDefaultMidiRingSize; }
    // The audio base's queues and the eight MIDI port queues. PASSIVE_LEVEL.
    NTSTATUS CreateQueues() override;
    // The power hooks and the shutdown run at PASSIVE_LEVEL.
    // Empties the MIDI-in side and starts the IN pipe's target (the reader's reads);
    // STATUS_UNSUCCESSFUL without a MIDI-in pipe.
    NTSTATUS OnD0Entry() override;
    // Stops the reader, completes every parked MIDI request with
    // STATUS_DEVICE_NOT_CONNECTED, waits up to 5 s for the write in flight.
    NTSTATUS OnD0Exit() override;
    // Ends the reader and every parked MIDI request before the base's shutdown.
    void Shutdown() override;

    // The four MIDI control codes of a model's request switch: false for other codes.
    // Parked requests answer STATUS_PENDING. IRQL <= DISPATCH_LEVEL.
    bool DispatchMidiRequest(ULONG code, WDFREQUEST request, size_t inputLength,
                             NTSTATUS* status);

    // The request side's operations (MidiPorts). IRQL <= DISPATCH_LEVEL.
    virtual NTSTATUS ActivateMidiPort(bool isCapture, ULONG port);
    virtual NTSTATUS DeactivateMidiPort(bool isCapture, ULONG port);
    virtual NTSTATUS OnMidiActivate(WDFREQUEST request, size_t inputLength);
    virtual NTSTATUS OnMidiDeactivate(WDFREQUEST request, size_t inputLength);
    virtual NTSTATUS OnMidiRenderStreamPointer(WDFREQUEST request, size_t inputLength);
    virtual NTSTATUS OnMidiRetrieve(WDFREQUEST request, size_t inputLength);
    // The device's answer to the SysEx that asks it to run without audio: the models whose
    // devices obey it set the audio-blocked mark. PASSIVE_LEVEL (the MIDI thread).
    virtual void OnAudioBlockingSysex() {}

    // Records the two bulk pipes (null: none). A transfer length of 0 is taken from the
    // pipe's maximum packet size. PASSIVE_LEVEL, before StartMidiInReader.
    void SetMidiPipes(WDFUSBPIPE inPipe, WDFUSBPIPE outPipe, ULONG readLength = 0,
                      ULONG writeLength = 0);
    // The continuous reader of the IN pipe: one read of maxReadLength bytes pending.
    // STATUS_INVALID_DEVICE_REQUEST without a pipe or a length. PASSIVE_LEVEL.
    NTSTATUS StartMidiInReader();
    // Worker steps, on Midi().MidiInEvent() and Midi().MidiOutEvent(). PASSIVE_LEVEL.
    void DeliverMidiIn() { midiPorts.DeliverMidiIn(); }
    NTSTATUS SendMidiOut() { return midiPorts.SendMidiOut(); }

    // Any IRQL.
    MidiPorts& Midi() { return midiPorts; }
    WDFUSBPIPE MidiInPipe() const { return midiInPipe; }
    WDFUSBPIPE MidiOutPipe() const { return midiOutPipe; }
    ULONG MaxReadLength() const { return maxReadLength; }
    ULONG MaxWriteLength() const { return maxWriteLength; }
    bool MidiWriteInFlight() const { return ReadAcquire(&writesInFlight) != 0; }

  protected:
    // Sets the audio-blocked mark of the audio base (never cleared). Any IRQL.
    void BlockAudioStarts() { InterlockedExchange(&audioBlocked, 1); }

  private:
    // What the request side sees of the OUT pipe.
    class Link final : public MidiUsbLink {
      public:
        explicit Link(MidiUsbDevice& device) : _device(device) {}
        bool WriteInFlight() override { return _device.MidiWriteInFlight(); }
        uint8_t* BeginWrite(uint32_t capacity) override { return _device.BeginWrite(capacity); }
        NTSTATUS EndWrite(uint32_t length) override { return _device.EndWrite(length); }
        void OnAudioBlockingSysex() override { _device.OnAudioBlockingSysex(); }

      private:
        MidiUsbDevice& _device;
    };

    // DISPATCH_LEVEL, in the framework's completion context.
    static EVT_WDF_USB_READER_COMPLETION_ROUTINE EvtMidiInReadComplete;
    static EVT_WDF_REQUEST_COMPLETION_ROUTINE EvtMidiOutWriteComplete;

    // MidiUsbLink's write: room in a new request's memory, then its send. PASSIVE_LEVEL.
    uint8_t* BeginWrite(uint32_t capacity);
    NTSTATUS EndWrite(uint32_t length);
    // Sends chunks until one is in flight or the write has ended; the failure of a send.
    // This and the two below: IRQL <= DISPATCH_LEVEL, by the write's owner.
    NTSTATUS PumpWrite();
    // Formats and sends the next chunk of the write; false when it could not be sent.
    bool SendNextChunk();
    // A chunk's result; true when another chunk is due, false when the write ended.
    bool OnChunkDone(NTSTATUS status, ULONG written);
    // The write is over: its request goes, and the next render request may be served.
    void EndOfWrite();
    // PASSIVE_LEVEL.
    void StopMidiIn();

    MidiPorts midiPorts;                 // locks itself
    Link midiLink{*this};
    WDFUSBPIPE midiInPipe = nullptr;     // PASSIVE_LEVEL writers (start), read anywhere
    WDFUSBPIPE midiOutPipe = nullptr;
    ULONG maxReadLength = 0;             // set with the pipes
    ULONG maxWriteLength = 0;
    // The write in flight: owned by the MIDI thread from BeginWrite to its send, then by
    // the write's completion until EndOfWrite.
    WDFREQUEST writeRequest = nullptr;
    WDFMEMORY writeMemory = nullptr;
    uint8_t* writeBuffer = nullptr;
    ULONG writeSize = 0;                 // bytes of the write
    ULONG writeSent = 0;                 // bytes the device took so far
    ULONG writeChunk = 0;                // bytes of the chunk being sent
    LONG writesInFlight = 0;             // 0 or 1, interlocked
    // Hand-over of a chunk's completion that runs inside its own send (interlocked).
    static constexpr LONG kChunkIdle = 0, kChunkSending = 1, kChunkDoneInline = 2;
    LONG chunkHandoff = kChunkIdle;
    NTSTATUS chunkStatus = STATUS_SUCCESS; // written by the completion before the hand-over
    ULONG chunkWritten = 0;
};
