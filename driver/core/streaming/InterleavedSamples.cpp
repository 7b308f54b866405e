/*
 * Moves audio between the packed frames of isochronous transfer buffers and separate per-channel
 * buffers. Capture follows the packet descriptors of the completed URB and appends at the set's
 * frameCount, so the caller decides where filling starts. Render writes one unbroken run from the
 * start of the OUT buffer and leaves the set unchanged. Both clamp the channel count before
 * deriving the frame size from it.
 */
#include "streaming/InterleavedSamples.h"

void UnpackInterleaved(const TransferRecord& in, ChannelBufferSet* set, ULONG channels,
                       ULONG sampleBytes, ULONG containerBytes) {
    if (set == nullptr || in.urb == nullptr || in.buffer == nullptr || channels == 0 ||
        sampleBytes == 0 || containerBytes < sampleBytes)
        return;
    if (channels > kBufferSetChannels)
        channels = kBufferSetChannels;
    const ULONG frameBytes = channels * containerBytes;
    const ULONG skip = containerBytes - sampleBytes;
    const _URB_ISOCH_TRANSFER& urb = in.urb->UrbIsochronousTransfer;
    // Bounds the descriptors walked by the whole packets that fit: a 1000-byte buffer with
    // 288-byte packets allows 3.
    const ULONG packets =
        in.packetSize != 0 && urb.NumberOfPackets > in.bufferBytes / in.packetSize
            ? in.bufferBytes / in.packetSize
            : urb.NumberOfPackets;
    for (ULONG i = 0; i < packets; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = urb.IsoPacket[i];
        if (USBD_ERROR(packet.Status))
            continue;
        ULONG length = packet.Length;
        if (length > in.packetSize)
            length = in.packetSize;
        // The offset is tested first, so the subtraction can't wrap.
        if (packet.Offset > in.bufferBytes || length > in.bufferBytes - packet.Offset)
            continue;
        const UCHAR* data = in.buffer + packet.Offset;
        // With 12-byte frames, a 290-byte packet gives 24 frames and its last 2 bytes are dropped.
        for (ULONG f = 0; f < length / frameBytes && set->frameCount < set->frameCapacity; ++f) {
            const UCHAR* frame = data + f * frameBytes;
            const ULONG at = set->frameCount * sampleBytes;
            for (ULONG k = 0; k < channels; ++k)
                if (set->inputs[k] != nullptr)
                    RtlCopyMemory(set->inputs[k] + at, frame + k * containerBytes + skip,
                                  sampleBytes);
            ++set->frameCount;
        }
    }
}

ULONG PackInterleaved(const TransferRecord& out, const ChannelBufferSet* set, ULONG frames,
                      ULONG channels, ULONG sampleBytes, ULONG containerBytes) {
    if (out.buffer == nullptr)
        return 0;
    ULONG packed = 0;
    // Arguments that fail this test leave packed at 0, so the whole buffer still goes out as
    // silence.
    if (set != nullptr && channels != 0 && sampleBytes != 0 && containerBytes >= sampleBytes) {
        if (channels > kBufferSetChannels)
            channels = kBufferSetChannels;
        const ULONG frameBytes = channels * containerBytes;
        const ULONG skip = containerBytes - sampleBytes;
        if (frames > set->frameCapacity)
            frames = set->frameCapacity;
        // Keeps packed within bufferBytes, on which the subtraction in the final clearing relies.
        if (frames > out.bufferBytes / frameBytes)
            frames = out.bufferBytes / frameBytes;
        for (ULONG f = 0; f < frames; ++f) {
            UCHAR* frame = out.buffer + f * frameBytes;
            for (ULONG k = 0; k < channels; ++k) {
                UCHAR* sample = frame + k * containerBytes;
                RtlZeroMemory(sample, skip);
                if (set->outputs[k] != nullptr)
                    RtlCopyMemory(sample + skip, set->outputs[k] + f * sampleBytes, sampleBytes);
                else
                    RtlZeroMemory(sample + skip, sampleBytes);
            }
        }
        packed = frames * frameBytes;
    }
    RtlZeroMemory(out.buffer + packed, out.bufferBytes - packed);
    return packed;
}
