/*
 * Cuts fixed-size output blocks from a converter whose yield varies from call to call. Process
 * treats the carry and the newly produced frames as one sequence: a short one is padded in front,
 * and a long one fills the block and leaves its next frames as the new carry.
 * CopyCarryThenProduced hides the seam between the two sources. The carry is the state that links
 * calls, so blocks must be processed in stream order, with Reset between streams.
 */
#include "converter/BlockedSampleRateConverter.h"

#include "kplat/Rtl.h"

BlockedSampleRateConverter::~BlockedSampleRateConverter() = default;

void BlockedSampleRateConverter::Reset() {
    _carryFrames = 0;
    _paddedFrames = 0;
    SampleRateConverter::Reset();
}

// first counts from the start of the carry, so index _carryFrames is the first produced frame. The
// caller keeps first + count within the carry plus the produced frames.
void BlockedSampleRateConverter::CopyCarryThenProduced(const ProducedBlock& produced, ULONG first,
                                                       ULONG count, UCHAR* output0,
                                                       UCHAR* output1) const {
    const ULONG bytes = OutputBytesPerSample();
    if (first < _carryFrames) {
        ULONG fromCarry = _carryFrames - first < count ? _carryFrames - first : count;
        RtlMoveMemory(output0, _carry0 + first * bytes, fromCarry * bytes);
        RtlMoveMemory(output1, _carry1 + first * bytes, fromCarry * bytes);
        output0 += fromCarry * bytes;
        output1 += fromCarry * bytes;
        first += fromCarry;
        count -= fromCarry;
    }
    WriteProduced(produced, first - _carryFrames, count, output0, output1);
}

bool BlockedSampleRateConverter::Process(const void* input0, const void* input1, ULONG frames,
                                         void* output0, void* output1, ULONG blockFrames) {
    if (output0 == nullptr || output1 == nullptr)
        return false;
    UCHAR* out0 = static_cast<UCHAR*>(output0);
    UCHAR* out1 = static_cast<UCHAR*>(output1);
    const ULONG bytes = OutputBytesPerSample();
    if (!IsDesigned()) {
        RtlZeroMemory(out0, static_cast<SIZE_T>(blockFrames) * bytes);
        RtlZeroMemory(out1, static_cast<SIZE_T>(blockFrames) * bytes);
        return false;
    }

    ProducedBlock produced;
    bool converted = ConvertBlock(input0, input1, frames, produced);
    const ULONG total = _carryFrames + produced.frames;

    // With a block of 64, no carry and 60 produced frames, 4 zero frames come first and the 60
    // follow. An exact fit takes this path too, with no padding.
    if (total <= blockFrames) {
        const ULONG padding = blockFrames - total;
        RtlZeroMemory(out0, static_cast<SIZE_T>(padding) * bytes);
        RtlZeroMemory(out1, static_cast<SIZE_T>(padding) * bytes);
        CopyCarryThenProduced(produced, 0, total, out0 + padding * bytes, out1 + padding * bytes);
        _paddedFrames += padding;
        _carryFrames = 0;
        return converted;
    }

    // At 16 bits the limit is 24 / 2 = 12 frames: a surplus of 15 keeps 12 and drops the newest 3.
    const ULONG surplus = total - blockFrames;
    const ULONG carryLimit = kCarryBytesUsed / bytes;
    const ULONG kept = surplus < carryLimit ? surplus : carryLimit;
    // Both copies below still read the old carry, so the new one is collected on the stack and
    // stored only after the block has been written.
    UCHAR next0[kCarryBytesUsed];
    UCHAR next1[kCarryBytesUsed];
    CopyCarryThenProduced(produced, blockFrames, kept, next0, next1);
    CopyCarryThenProduced(produced, 0, blockFrames, out0, out1);
    RtlCopyMemory(_carry0, next0, kept * bytes);
    RtlCopyMemory(_carry1, next1, kept * bytes);
    _carryFrames = kept;
    CountDropped(surplus - kept);
    return converted;
}
