// The root's processing: a test tone on the OUT buffer; capture unpacking and render packing
// of packed interleaved samples of the device's bit depth. The transfer completion path,
// DISPATCH_LEVEL.
#include "device/UsbDeviceRoot.h"
#include "streaming/InterleavedSamples.h"

#include "primitives/KernelMath.h"

namespace {

constexpr ULONG kRootOutPacketLength = 288;
constexpr ULONG kToneSampleBytes = 3;
constexpr ULONG kToneFrequency = 80;
constexpr LONG kMissingArgument = -4;
constexpr double kTwoPi = 6.283185307179586;
// Half of the 24-bit positive full scale, about 4194303, so the clamps in WriteTestToneSample are
// not reached at this amplitude.
constexpr double kToneAmplitude = 0.5 * 0x7FFFFF;

} // namespace

ULONG UsbDeviceRoot::NextOutPacketLength() {
    return kRootOutPacketLength;
}

NTSTATUS UsbDeviceRoot::ProcessTransfer(TransferPair* pair, bool error) {
    // Only a start in progress becomes streaming; a stop that went first stays.
    InterlockedCompareExchange(&streamState, kStreamStreaming, kStreamStarting);
    ULONG bytes = static_cast<ULONG>(activePacketsPerQuantum) * kRootOutPacketLength;
    if (bytes > pair->out.bufferBytes)
        bytes = pair->out.bufferBytes;
    // The phase lives in the stream rather than the pair, so the next quantum carries the wave on
    // without a jump. The bound leaves a tail shorter than one sample unwritten.
    for (ULONG at = 0; at + kToneSampleBytes <= bytes; at += kToneSampleBytes)
        GenerateTestTone(pair->out.buffer + at, stream.testTonePhase, kToneFrequency);
    return STATUS_SUCCESS;
}

void UsbDeviceRoot::GenerateTestTone(UCHAR* out, double& phase, ULONG frequency) {
    WriteTestToneSample(out, kToneSampleBytes, phase, frequency);
}

void UsbDeviceRoot::WriteTestToneSample(UCHAR* out, ULONG sampleBytes, double& phase,
                                        ULONG frequency) {
    double sample = KxSine(phase) * kToneAmplitude;
    if (sample < -8388607.0)
        sample = -8388607.0;
    if (sample > 8388606.0)
        sample = 8388606.0;
    LONG value = static_cast<LONG>(sample);
    // The shift keeps the sign and drops the low 8 bits: 4194303 becomes 16383. Both branches
    // store the lowest byte first.
    if (sampleBytes == 2) {
        // The same tone at 16 bits.
        value >>= 8;
        out[0] = static_cast<UCHAR>(value & 0xFF);
        out[1] = static_cast<UCHAR>((value >> 8) & 0xFF);
    } else {
        out[0] = static_cast<UCHAR>(value & 0xFF);
        out[1] = static_cast<UCHAR>((value >> 8) & 0xFF);
        out[2] = static_cast<UCHAR>((value >> 16) & 0xFF);
    }
    // The fallback rate keeps the division away from zero. At 48000 and 80 Hz the phase grows by
    // about 0.01047 a sample, which is 600 samples a cycle.
    const double rate = deviceFormat.sampleRate > 0.0f ? deviceFormat.sampleRate : 48000.0;
    phase += kTwoPi * frequency / rate;
    // One subtraction is enough while the frequency is below the sample rate, since a step is then
    // less than a full turn.
    if (phase > kTwoPi)
        phase -= kTwoPi;
}

LONG UsbDeviceRoot::UnpackCapture(TransferPair* pair, ChannelBufferSet* buffers) {
    if (pair == nullptr || buffers == nullptr)
        return kMissingArgument;
    const ULONG sampleBytes = deviceFormat.bitDepth / 8;
    // UnpackInterleaved appends at frameCount, so without this reset the new frames would land
    // behind those of the previous quantum.
    buffers->frameCount = 0;
    // Container and sample sizes are equal, so no padding bytes are skipped; a 24-bit depth gives
    // 3 for both.
    UnpackInterleaved(pair->in, buffers, static_cast<ULONG>(captureChannels), sampleBytes,
                      sampleBytes);
    return 0;
}

LONG UsbDeviceRoot::PackRender(TransferPair* pair, ChannelBufferSet* buffers) {
    if (pair == nullptr || buffers == nullptr)
        return kMissingArgument;
    const ULONG sampleBytes = deviceFormat.bitDepth / 8;
    // The set's frameCount decides how much is rendered. PackInterleaved silences the rest of the
    // OUT buffer.
    PackInterleaved(pair->out, buffers, buffers->frameCount, static_cast<ULONG>(renderChannels),
                    sampleBytes, sampleBytes);
    return 0;
}
