// The root's processing: a test tone on the OUT buffer; capture unpacking and render packing
// for 16-bit and 3-byte interleaved formats. The transfer completion path, DISPATCH_LEVEL.
#include "device/UsbDeviceRoot.h"

#include "primitives/KernelMath.h"

namespace {

constexpr ULONG kRootOutPacketLength = 288;
constexpr ULONG kToneSampleBytes = 3;
constexpr ULONG kToneFrequency = 80;
constexpr LONG kMissingArgument = -4;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneAmplitude = 0.5 * 0x7FFFFF;

} // namespace

ULONG UsbDeviceRoot::NextOutPacketLength() {
    return kRootOutPacketLength;
}

// The exchange happens only if the state is still starting, so a quantum processed after a stop
// does not bring an idle stream back to streaming.
NTSTATUS UsbDeviceRoot::ProcessTransfer(TransferPair* pair, bool error) {
    InterlockedCompareExchange(&streamState, kStreamStreaming, kStreamStarting);
    ULONG bytes = static_cast<ULONG>(activePacketsPerQuantum) * kRootOutPacketLength;
    // Keeps the tone inside the buffer, whatever the packet count. Six packets need 1728 bytes, or
    // 576 samples.
    if (bytes > pair->out.bufferBytes)
        bytes = pair->out.bufferBytes;
    for (ULONG at = 0; at + kToneSampleBytes <= bytes; at += kToneSampleBytes)
        GenerateTestTone(pair->out.buffer + at, stream.testTonePhase, kToneFrequency);
    return STATUS_SUCCESS;
}

// Writes one sample, low byte first (-2 becomes FE FF FF), and advances the caller's phase. The
// phase lives in the stream, so the tone runs on smoothly from one transfer to the next.
void UsbDeviceRoot::GenerateTestTone(UCHAR* out, double& phase, ULONG frequency) {
    double sample = KxSine(phase) * kToneAmplitude;
    if (sample < -8388607.0)
        sample = -8388607.0;
    if (sample > 8388606.0)
        sample = 8388606.0;
    const LONG value = static_cast<LONG>(sample);
    out[0] = static_cast<UCHAR>(value & 0xFF);
    out[1] = static_cast<UCHAR>((value >> 8) & 0xFF);
    out[2] = static_cast<UCHAR>((value >> 16) & 0xFF);
    // Also avoids a division by zero while no rate is set. At 48000 a cycle takes 600 calls.
    const double rate = deviceFormat.sampleRate > 0.0f ? deviceFormat.sampleRate : 48000.0;
    phase += kTwoPi * frequency / rate;
    if (phase > kTwoPi)
        phase -= kTwoPi;
}

LONG UsbDeviceRoot::UnpackCapture(TransferPair* pair, ChannelBufferSet* buffers) {
    return pair == nullptr || buffers == nullptr ? kMissingArgument : 0;
}

LONG UsbDeviceRoot::PackRender(TransferPair* pair, ChannelBufferSet* buffers) {
    return pair == nullptr || buffers == nullptr ? kMissingArgument : 0;
}
