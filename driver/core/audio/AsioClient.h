// The ASIO host's audio client: one owner at a time, the ASIO area of the mapped
// application buffer, and per quantum the copies between the device's channels and the
// area's rings.
//
// The area is writable by every process that has the device open. Attach validates the
// layout and keeps a private copy of everything the quantum path relies on; the quantum
// path never takes a position, an offset or a size back from the area and bounds the one
// value the host moves (an output ring's write position) before it uses it.
#pragma once

#include <kx/KxAsioBuffer.h>

#include "audio/AudioClient.h"
#include "audio/QuantumExclusion.h"

inline constexpr ULONG kAsioMaxChannels = 185;
inline constexpr ULONG kAsioLatencyRows = 6;    // packets per quantum 1..6
inline constexpr ULONG kAsioLatencyColumns = 7; // buffer sizes 64 .. 4096 frames
inline constexpr ULONG kAsioMinBufferFrames = 64;
inline constexpr ULONG kAsioMaxBufferFrames = 2048;
inline constexpr ULONG kAsioDefaultPreferredFrames = 512;

using AsioLatencyTable = ULONG[kAsioLatencyRows][kAsioLatencyColumns];

class AsioClient : public AudioClient {
  public:
    explicit AsioClient(AudioClientDevice& device);
    ~AsioClient() override; // saves the settings

    LONG SaveSettings() override;
    LONG LoadSettings() override;
    bool ProcessQuantum(ChannelBufferSet* buffers) override;
    void RequestReset() override;
    LONG SetBitDepth(ULONG bits) override;
    LONG SetSampleRate(ULONG rate) override;
    void ClearSharedBufferAck() override;

    // PASSIVE_LEVEL. area: the kernel view of the ASIO area, size bytes long. 0 when the
    // layout is accepted (the kernel records and the device words are then written),
    // -1 when refused (the client then has no header and nothing is written).
    LONG AttachSharedBuffer(UCHAR* area, ULONG size);
    bool IsAttached() const { return ReadAcquire(&_attached) != 0; }
    // Offset of the kernel records of the attached layout.
    ULONG KernelRecordOffset() const { return _kernelRecordOffset; }
    // PASSIVE_LEVEL, under the device's client lock. 0, -100 while blocked, or the
    // stream's status.
    LONG Start();
    LONG Stop();
    ULONG GetSampleRateKhz();

    // Interlocked, any IRQL.
    LONG TryClaim();
    void Release();

    ULONG GetInputLatency(LONG packetsPerQuantum, const AsioLatencyTable& table);
    ULONG GetOutputLatency(LONG packetsPerQuantum, const AsioLatencyTable& table);
    LONG SilenceHeadFrames();
    static ULONG BufferFramesForPpq(LONG packetsPerQuantum);
    static LONG PpqForBufferFrames(ULONG frames);
    ULONG DefaultBufferFrames();
    LONG SetPreferredBufferSize(ULONG frames);
    ULONG FramesAvailable(ULONG output);
    ULONG MinBufferFrames() const { return kAsioMinBufferFrames; }
    ULONG MaxBufferFrames() const { return kAsioMaxBufferFrames; }
    ULONG PreferredBufferFrames() const { return _preferredBufferFrames; }
    ULONG BufferFrames() const { return _bufferFrames; }
    LONG MeasuredOutputFrames() const { return ReadAcquire(&_measuredOutputFrames); }
    LONG ExpectedOutputFrames() const { return ReadAcquire(&_expectedOutputFrames); }
    ULONG DebugFlags() const { return _debugFlags; }

  private:
    // The kernel's own copy of one channel of the attached layout.
    struct InputRing {
        ULONG channel;      // device channel, < kBufferSetChannels
        ULONG ringOffset;   // in the area
        ULONG ringBytes;    // > 0, ring inside the area
        ULONG writePos;     // < ringBytes
        ULONG recordOffset; // its kernel record in the area
        ULONG sampleRate;   // as the host laid it out (record only)
    };
    struct OutputRing {
        ULONG channel;
        ULONG ringOffset;
        ULONG ringBytes;
        ULONG readPos;
        ULONG writePosOffset; // the host's write position in the area
        ULONG recordOffset;
        ULONG ringFrames; // as the host laid it out (record only)
    };

    bool ValidateLayout(const UCHAR* area, ULONG size);
    // The host's write position of an output, or readPos when it is out of range.
    ULONG HostWritePosition(const OutputRing& ring) const;
    void WriteAreaWord(ULONG offset, ULONG value);
    // bytes from source into the ring at *position, splitting at the ring's end.
    void CopyIntoRing(const InputRing& ring, ULONG* position, const UCHAR* source, ULONG bytes,
                      bool* wrapped);
    void CopyFromRing(OutputRing& ring, UCHAR* destination, ULONG bytes, bool silence);
    void NoteInputWrap();
    void ResetInputPositions();
    ULONG LatencyColumnFrames();
    ULONG Latency(LONG packetsPerQuantum, const AsioLatencyTable& table, const WCHAR* adjustment);

    UCHAR* _area = nullptr; // kernel view; set at attach
    ULONG _areaSize = 0;
    LONG _attached = 0;     // interlocked
    QuantumExclusion _exclusion;
    ULONG _inputCount = 0;  // of the attached layout (private copies from here on)
    ULONG _outputCount = 0;
    ULONG _bufferFrames = 0;
    ULONG _bufferBytes = 0;
    ULONG _kernelRecordOffset = 0;
    LONG _attachedPackets = 0; // the packets per quantum written at attach
    InputRing _inputs[kAsioMaxChannels];
    OutputRing _outputs[kAsioMaxChannels];
    ULONG _inputWritePos = 0; // published at +108 (quantum path and start)
    ULONG _wrapCount = 0;     // published at +112
    LONG _claimed = 0;        // interlocked
    ULONG _preferredBufferFrames = kAsioDefaultPreferredFrames;
    LONG _measuredOutputFrames = 0; // interlocked reads; written by start and the quantum
    LONG _expectedOutputFrames = 0;
    LONG _measurePending = 1;
    ULONG _debugFlags = 0;
    ULONG _silenceHead = 0;
};
