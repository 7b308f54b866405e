/*
 * Resamples a stereo stream block by block, or passes the input through when rates and encodings
 * are equal. Design has to succeed first. Process then lets ConvertBlock check the block and
 * Filter decode it behind the history in the work buffers, run the kernel into interleaved staging
 * and keep the tail for the next block; WriteProduced encodes from staging or copies the input.
 * Phase, fraction and position carry over between calls, so the blocks of a stream must arrive in
 * order.
 */
#include "converter/SampleRateConverter.h"

#include "converter/FilterDesign.h"
#include "converter/PhaseRatio.h"
#include "converter/SampleCodec.h"
#include "converter/WorkHistory.h"
#include "kplat/Rtl.h"

namespace {

bool EncodingOfBits(ULONG bits, ULONG& encoding) {
    switch (bits) {
    case 16:
        encoding = SrcEncodingInt16;
        return true;
    case 24:
        encoding = SrcEncodingInt24;
        return true;
    case 32:
        encoding = SrcEncodingFloat32;
        return true;
    default:
        return false;
    }
}

bool IsRateInRange(float rate) {
    // A NaN rate fails both comparisons and is refused as well.
    return rate >= kSrcMinRate && rate <= kSrcMaxRate;
}

void Fill(float* samples, ULONG count, float value) {
    for (ULONG k = 0; k < count; ++k)
        samples[k] = value;
}

} // namespace

SampleRateConverter::SampleRateConverter() {
    Fill(_taps, kSrcTapCount, 0.0f);
    BuildPolyphaseTable(_taps, _table);
    SampleRateConverter::Reset();
}

SampleRateConverter::~SampleRateConverter() = default;

void SampleRateConverter::Reset() {
    _phase = kSrcResetPhase;
    _fraction = 0;
    // Position 19 puts the first block at index 37 - 19 = 18, behind 18 filler samples that stand
    // for the missing history.
    _position = kSrcResetPosition;
    Fill(_channel0Buffer, kSrcWorkLength, kSrcTiny);
    Fill(_channel1Buffer, kSrcWorkLength, kSrcTiny);
    Fill(_staging, 2 * kSrcStagingFrames, kSrcTiny);
    _droppedFrames = 0;
}

bool SampleRateConverter::SetFormats(ULONG inputBits, ULONG outputBits) {
    _inputBits = inputBits;
    _outputBits = outputBits;
    // Each result is taken in its own statement, because joining the calls with && would skip the
    // output encoding when the input depth is refused.
    bool inputAccepted = EncodingOfBits(inputBits, _inputEncoding);
    bool outputAccepted = EncodingOfBits(outputBits, _outputEncoding);
    return inputAccepted && outputAccepted;
}

bool SampleRateConverter::SetRates(float inputRate, float outputRate) {
    if (!IsRateInRange(inputRate) || !IsRateInRange(outputRate))
        return false;
    PhaseRatio ratio;
    if (!MakePhaseRatio(inputRate, outputRate, kSrcPhaseCount, &ratio))
        return false;
    // From 48000 to 44100 Hz the step is 48000 x 36 / 44100 = 39 + 9/49 phases per output;
    // up-conversion by 36 gives the smallest accepted step, 1.
    if (ratio.whole < 1 || ratio.whole > kSrcMaxPhaseStep)
        return false;
    _inputRate = inputRate;
    _outputRate = outputRate;
    _phaseStep = ratio.whole;
    _fractionStep = ratio.remainder;
    _fractionDenominator = ratio.denominator;
    return true;
}

bool SampleRateConverter::Design(const SrcFormat& inputFormat, const SrcFormat& outputFormat) {
    _designed = false;
    if (!SetFormats(inputFormat.bitDepth, outputFormat.bitDepth) ||
        !SetRates(inputFormat.sampleRate, outputFormat.sampleRate))
        return false;
    float lower = _inputRate < _outputRate ? _inputRate : _outputRate;
    // The cutoff follows the lower of the two rates: 48000 to 44100 Hz gives 44100 / (36 x 48000),
    // about 0.0255, and up-conversion gives 1/36.
    float cutoff = lower / (static_cast<float>(kSrcPhaseCount) * _inputRate);

    // The prototype is made aside and taken over only when every step worked,
    // so a failed design never leaves unwindowed or unscaled taps in use.
    PrototypeWorkspace* workspace = new PrototypeWorkspace;
    if (workspace == nullptr)
        return false;
    bool designed = DesignPrototype(*workspace, cutoff);
    if (designed) {
        RtlCopyMemory(_taps, workspace->taps, sizeof(_taps));
        BuildPolyphaseTable(_taps, _table);
        _cutoff = cutoff;
    }
    delete workspace;
    if (!designed)
        return false;
    Reset();
    _designed = true;
    return true;
}

bool SampleRateConverter::IsCopyThrough() const {
    return _inputRate == _outputRate && _inputEncoding == _outputEncoding;
}

ULONG SampleRateConverter::OutputBytesPerSample() const {
    return SrcBytesPerSample(_outputEncoding);
}

bool SampleRateConverter::ConvertBlock(const void* input0, const void* input1, ULONG frames,
                                       ProducedBlock& produced) {
    produced = ProducedBlock{};
    if (!_designed || input0 == nullptr || input1 == nullptr || frames > kSrcMaxBlockFrames)
        return false;
    if (static_cast<double>(frames) * _outputRate / _inputRate > kSrcMaxBlockFrames)
        return false;
    const UCHAR* in0 = static_cast<const UCHAR*>(input0);
    const UCHAR* in1 = static_cast<const UCHAR*>(input1);
    if (IsCopyThrough()) {
        produced.frames = frames;
        // These point into the caller's input, which has to stay valid until WriteProduced has
        // run.
        produced.copied0 = in0;
        produced.copied1 = in1;
        return true;
    }
    produced.frames = Filter(in0, in1, frames);
    return true;
}

ULONG SampleRateConverter::Filter(const UCHAR* input0, const UCHAR* input1, ULONG frames) {
    // The entry position decides where this block is stored, and the history move needs it again
    // after the kernel has advanced the state.
    const ULONG entry = _position;
    DecodeSamples(_inputEncoding, input0, frames, _channel0Buffer + (kSrcHistoryLength - entry));
    DecodeSamples(_inputEncoding, input1, frames, _channel1Buffer + (kSrcHistoryLength - entry));

    PolyphaseState state{_phase, _fraction, _position};
    const PolyphaseStep step{_phaseStep, _fractionStep, _fractionDenominator,
                             1.0f / static_cast<float>(_fractionDenominator)};
    ULONG produced = RunPolyphaseKernel(_table, _channel0Buffer, _channel1Buffer, frames, step,
                                        state, _staging, kSrcStagingFrames);
    // Only a full staging area stops the kernel early; the rest of the block
    // is then skipped so that the buffer layout stays valid.
    if (state.position <= frames)
        state.position = frames + 1;
    // Without output the position has not advanced, so the next block lands right behind this one:
    // entry 19 with 10 frames fills 18..27, and the new position 9 leads to index 28.
    if (produced > 0) {
        HistoryMove move = PlanHistoryMove(entry, state.position, frames);
        // After a short block source and target can overlap, which a plain copy does not allow.
        // With entry 19, 480 frames and exit 481, the 36 samples at 462..497 go to 0..35.
        RtlMoveMemory(_channel0Buffer, _channel0Buffer + move.from, move.count * sizeof(float));
        RtlMoveMemory(_channel1Buffer, _channel1Buffer + move.from, move.count * sizeof(float));
    }
    _phase = state.phase;
    _fraction = state.fraction;
    _position = state.position - frames;
    return produced;
}

void SampleRateConverter::WriteProduced(const ProducedBlock& produced, ULONG first, ULONG count,
                                        UCHAR* output0, UCHAR* output1) const {
    if (count == 0)
        return;
    if (produced.copied0 != nullptr) {
        const ULONG bytes = SrcBytesPerSample(_inputEncoding);
        // RtlCopyMemory needs separate ranges, so at copy-through the output must not overlap the
        // input; the filtered path has the whole block in staging before it writes.
        RtlCopyMemory(output0, produced.copied0 + first * bytes, count * bytes);
        RtlCopyMemory(output1, produced.copied1 + first * bytes, count * bytes);
        return;
    }
    EncodeSamples(_outputEncoding, _staging + 2 * first, 2, count, output0);
    EncodeSamples(_outputEncoding, _staging + 2 * first + 1, 2, count, output1);
}

bool SampleRateConverter::Process(const void* input0, const void* input1, ULONG frames,
                                  void* output0, void* output1, ULONG outputCapacity,
                                  ULONG* outputFrames) {
    // Cleared ahead of the checks, so a refusal reports 0 frames.
    if (outputFrames != nullptr)
        *outputFrames = 0;
    if (output0 == nullptr || output1 == nullptr || outputFrames == nullptr)
        return false;
    ProducedBlock produced;
    if (!ConvertBlock(input0, input1, frames, produced))
        return false;
    ULONG written = produced.frames < outputCapacity ? produced.frames : outputCapacity;
    WriteProduced(produced, 0, written, static_cast<UCHAR*>(output0), static_cast<UCHAR*>(output1));
    // The stream has already moved past the whole block, so frames that do not fit can't be
    // fetched later: 441 produced with room for 400 adds 41.
    CountDropped(produced.frames - written);
    *outputFrames = written;
    return true;
}
