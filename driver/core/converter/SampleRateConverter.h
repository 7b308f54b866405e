// Sample-rate converter for one stereo pair: a 36-phase polyphase resampler
// over a 1296-tap Blackman-windowed sinc prototype, interpolating linearly
// between adjacent phases, in single precision. Converts between 16-bit,
// packed 24-bit and 32-bit float samples; equal rates and encodings are copied.
//
// Calling order: construct, Design (which resets), then Process per block;
// Design or Reset again at a format change or stream restart. Not locked: the
// caller keeps Design/Reset and Process of one converter apart.
#pragma once

#include "converter/PolyphaseKernel.h"
#include "converter/SrcConstants.h"
#include "converter/SrcFormat.h"
#include "kplat/KernelTypes.h"
#include "primitives/KernelPool.h"

class SampleRateConverter {
  public:
    KX_POOL_OBJECT

    SampleRateConverter();
    virtual ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Restarts the stream state; the prototype stays.
    virtual void Reset();

    // Sets encodings and rates and designs the prototype, then resets. False
    // when a format or rate is refused or the design can't be made; the
    // converter is then not designed and converts nothing until a Design
    // succeeds.
    bool Design(const SrcFormat& inputFormat, const SrcFormat& outputFormat);
    // 16, 24 or 32 bits each; an accepted value is stored even when the other
    // is refused. True only when both are accepted.
    bool SetFormats(ULONG inputBits, ULONG outputBits);
    // Both rates in 100..300000 Hz, the output rate at most 36 times and the
    // input rate less than 37 times the other. Nothing changes when refused.
    // The phase step is kept as the exact ratio of the two rates.
    bool SetRates(float inputRate, float outputRate);

    // Converts one block of one stereo pair: input0/input1 hold frames samples
    // of channel 0 and 1 in the input encoding, output0/output1 receive at most
    // outputCapacity samples each in the output encoding. Frames produced
    // beyond outputCapacity are dropped and counted in DroppedFrames.
    // Returns false, with 0 frames, when nothing was converted: not designed,
    // a null pointer, frames > 40960 or frames x outputRate / inputRate > 40960.
    bool Process(const void* input0, const void* input1, ULONG frames, void* output0, void* output1,
                 ULONG outputCapacity, ULONG* outputFrames);

    bool IsDesigned() const { return _designed; }
    ULONG InputEncoding() const { return _inputEncoding; }
    ULONG OutputEncoding() const { return _outputEncoding; }
    float InputRate() const { return _inputRate; }
    float OutputRate() const { return _outputRate; }
    // The 1296 prototype taps, tap index 36 x j + phase.
    const float* Taps() const { return _taps; }
    // Frames lost since the last Reset because they did not fit the output.
    ULONG64 DroppedFrames() const { return _droppedFrames; }

  protected:
    // What one block produced: output pairs in staging, or at copy-through
    // the input itself.
    struct ProducedBlock {
        ULONG frames = 0;
        const UCHAR* copied0 = nullptr; // non-null at copy-through
        const UCHAR* copied1 = nullptr;
    };

    // Converts one block; false (and nothing produced) when refused.
    bool ConvertBlock(const void* input0, const void* input1, ULONG frames,
                      ProducedBlock& produced);
    // Writes produced frames first .. first + count - 1 in the output encoding.
    void WriteProduced(const ProducedBlock& produced, ULONG first, ULONG count, UCHAR* output0,
                       UCHAR* output1) const;
    ULONG OutputBytesPerSample() const;
    void CountDropped(ULONG frames) { _droppedFrames += frames; }

  private:
    bool IsCopyThrough() const;
    ULONG Filter(const UCHAR* input0, const UCHAR* input1, ULONG frames);

    float _taps[kSrcTapCount];
    PolyphaseTable _table;
    ULONG _inputEncoding = SrcEncodingInt16;
    float _inputRate = 0.0f;
    float _outputRate = 0.0f;
    LONG _phase = kSrcResetPhase;
    LONG64 _fraction = 0; // in units of 1 / _fractionDenominator
    alignas(32) float _channel1Buffer[kSrcWorkLength];
    alignas(32) float _channel0Buffer[kSrcWorkLength];
    alignas(32) float _staging[2 * kSrcStagingFrames];
    ULONG _outputEncoding = SrcEncodingInt16;
    ULONG _inputBits = 0;
    ULONG _outputBits = 0;
    // inputRate x 36 / outputRate = _phaseStep + _fractionStep / _fractionDenominator.
    ULONG _phaseStep = 0;
    LONG64 _fractionStep = 0;
    LONG64 _fractionDenominator = 1;
    ULONG _position = kSrcResetPosition;
    float _cutoff = 0.0f;
    bool _designed = false;
    ULONG64 _droppedFrames = 0;
};
