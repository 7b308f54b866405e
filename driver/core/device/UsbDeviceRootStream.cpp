// Defaults of a device whose stream and pipes are not set up: nothing in flight, no pipes.
#include "device/UsbDeviceRoot.h"

#include "primitives/KernelMath.h"

namespace {

// Supplies base answers for a device without streaming: pipe and transfer operations do nothing or
// return a fixed result, and allocations report success without allocating. A few methods do
// calculate: packet and transfer counts follow atHighSpeed, and GenerateTestTone produces a 24-bit
// sample.
constexpr ULONG kRootOutPacketLength = 288;
constexpr LONG kNoPipe = -4;
constexpr LONG kMissingArgument = -4;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kToneAmplitude = 0.5 * 0x7FFFFF;

} // namespace

LONG UsbDeviceRoot::ResetPipe(WDFUSBPIPE pipe) {
    return kNoPipe;
}

NTSTATUS UsbDeviceRoot::SelectAlternateSetting(UCHAR interfaceNumber, UCHAR settingIndex) {
    return STATUS_INVALID_DEVICE_STATE;
}

void UsbDeviceRoot::OnTransferComplete(WDFREQUEST request,
                                       PWDF_REQUEST_COMPLETION_PARAMS parameters,
                                       TransferPair* pair) {}

bool UsbDeviceRoot::IsInIntervalSupported() {
    return !atHighSpeed;
}

UCHAR UsbDeviceRoot::GetInInterval() {
    return 1;
}

// High speed carries 8 microframes in a 1 ms frame, so 10 frames make 80 packets there and 10
// otherwise.
ULONG UsbDeviceRoot::PacketsForFrames(ULONG frames) {
    return atHighSpeed ? frames * 8 : frames;
}

ULONG UsbDeviceRoot::GetTransfersInFlight() {
    if (atHighSpeed)
        return 3;
    return GetPacketsPerQuantum() == 1 ? 6 : 4;
}

void UsbDeviceRoot::SubmitTransfers(TransferPair* pair, bool asap) {}
void UsbDeviceRoot::SubmitOutTransfer(TransferPair* pair, bool asap) {}
void UsbDeviceRoot::SubmitInTransfer(TransferPair* pair, bool asap) {}

ULONG UsbDeviceRoot::NextOutPacketLength() {
    return kRootOutPacketLength;
}

NTSTATUS UsbDeviceRoot::ProcessTransfer(TransferPair* pair, bool error) {
    return STATUS_SUCCESS;
}

// Writes three bytes to out, which must have room for them, and advances phase, which the caller
// keeps between calls as an angle in radians.
void UsbDeviceRoot::GenerateTestTone(UCHAR* out, double& phase, ULONG frequency) {
    double sample = KxSine(phase) * kToneAmplitude;
    // At half amplitude a sine within ±1 stays clear of both limits; they keep the value within 24
    // bits if the amplitude is raised.
    if (sample < -8388607.0)
        sample = -8388607.0;
    if (sample > 8388606.0)
        sample = 8388606.0;
    const LONG value = static_cast<LONG>(sample);
    // Low byte first. A sine of 1 gives 4194303 (0x3FFFFF), stored as FF FF 3F; a sine of -1 gives
    // -4194303, stored as 01 00 C0.
    out[0] = static_cast<UCHAR>(value & 0xFF);
    out[1] = static_cast<UCHAR>((value >> 8) & 0xFF);
    out[2] = static_cast<UCHAR>((value >> 16) & 0xFF);
    // The fallback also keeps the division below from dividing by zero. At 48000, a 1000 Hz tone
    // advances by 2π/48, or 48 samples a cycle.
    const double rate = deviceFormat.sampleRate > 0.0f ? deviceFormat.sampleRate : 48000.0;
    phase += kTwoPi * frequency / rate;
    // One subtraction is enough as long as frequency does not exceed the rate.
    if (phase > kTwoPi)
        phase -= kTwoPi;
}

LONG UsbDeviceRoot::UnpackCapture(TransferPair* pair, ChannelBufferSet* buffers) {
    return pair == nullptr || buffers == nullptr ? kMissingArgument : 0;
}

LONG UsbDeviceRoot::PackRender(TransferPair* pair, ChannelBufferSet* buffers) {
    return pair == nullptr || buffers == nullptr ? kMissingArgument : 0;
}

void UsbDeviceRoot::StartIsochStream() {}
NTSTATUS UsbDeviceRoot::AllocateTransferRequests() {
    return STATUS_SUCCESS;
}
LONG UsbDeviceRoot::FreeTransferRequests() {
    return 0;
}
NTSTATUS UsbDeviceRoot::AllocateTransferBuffers() {
    return STATUS_SUCCESS;
}
void UsbDeviceRoot::FreeTransferBuffers() {}
