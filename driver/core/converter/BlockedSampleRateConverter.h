// The render-side converter: like SampleRateConverter, but every call fills
// exactly one block of output frames. A short result is right-aligned behind
// zeros; a surplus is carried into the next call (up to 24 bytes a channel:
// 12, 8 or 6 frames) and the rest dropped.
#pragma once

#include "converter/SampleRateConverter.h"

class BlockedSampleRateConverter : public SampleRateConverter {
  public:
    KX_POOL_OBJECT

    BlockedSampleRateConverter() = default;
    ~BlockedSampleRateConverter() override;

    // Forgets the carry, then restarts the stream state.
    void Reset() override;

    // Converts frames input frames and writes exactly blockFrames frames to
    // each output (which must hold blockFrames samples): the carry of the last
    // call, then the new frames. Returns false when the block was refused (see
    // SampleRateConverter::Process); the outputs then hold the carry behind
    // zeros, or only zeros when the converter is not designed. Null outputs
    // write nothing.
    bool Process(const void* input0, const void* input1, ULONG frames, void* output0, void* output1,
                 ULONG blockFrames);

    ULONG CarryFrames() const { return _carryFrames; }
    // Zero frames put in front of short results since the last Reset.
    ULONG64 PaddedFrames() const { return _paddedFrames; }

  private:
    static constexpr ULONG kCarryBytes = 96;
    static constexpr ULONG kCarryBytesUsed = 24;

    // Copies frames first .. first + count - 1 of the carry followed by the
    // produced frames.
    void CopyCarryThenProduced(const ProducedBlock& produced, ULONG first, ULONG count,
                               UCHAR* output0, UCHAR* output1) const;

    UCHAR _carry0[kCarryBytes] = {};
    UCHAR _carry1[kCarryBytes] = {};
    ULONG _carryFrames = 0;
    ULONG64 _paddedFrames = 0;
};
