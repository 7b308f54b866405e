/*
 * Builds a transfer pair that can be processed again and again apart from the running stream: the
 * constructor copies the live pair, then points it at buffers and URBs of its own. One pass lays
 * out the IN and OUT packets with the same frame counts and fills the IN side. _pair points into
 * the object's vectors, so a copy of the object would still refer to the first one's storage.
 */
#include "QuantumPair.h"

#include <cstring>

namespace {

// Rounds the URB's size up to whole 8-byte words: 100 bytes would take 13 words.
std::vector<uint64_t> UrbStorage(ULONG packets) {
    return std::vector<uint64_t>((GET_ISO_URB_SIZE(packets) + 7) / 8, 0);
}

PURB Setup(std::vector<uint64_t>& storage, uint8_t* buffer, ULONG bufferBytes, ULONG packets) {
    auto* urb = reinterpret_cast<PURB>(storage.data());
    urb->UrbIsochronousTransfer.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
    urb->UrbIsochronousTransfer.TransferBuffer = buffer;
    urb->UrbIsochronousTransfer.TransferBufferLength = bufferBytes;
    urb->UrbIsochronousTransfer.NumberOfPackets = packets;
    return urb;
}

} // namespace

QuantumPair::QuantumPair(const TransferPair& live, const simm::VirtualAudioDevice& device,
                         ULONG busPackets)
    : _pair(live), _inBuffer(live.in.bufferBytes), _outBuffer(live.out.bufferBytes),
      _inUrb(UrbStorage(busPackets)), _outUrb(UrbStorage(busPackets)) {
    const simm::StreamFormat in = device.Layout().inFormat, out = device.Layout().outFormat;
    PURB inUrb = Setup(_inUrb, _inBuffer.data(), live.in.bufferBytes, busPackets);
    PURB outUrb = Setup(_outUrb, _outBuffer.data(), live.out.bufferBytes, busPackets);
    uint64_t frame = device.FramesBeforePacket(0);
    for (ULONG k = 0; k < busPackets; ++k) {
        // Differences of a running total, so the packets' frames add up to exactly the total for
        // busPackets, without rounding drift.
        const uint64_t frames = device.FramesBeforePacket(k + 1) - device.FramesBeforePacket(k);
        auto& inPacket = inUrb->UrbIsochronousTransfer.IsoPacket[k];
        auto& outPacket = outUrb->UrbIsochronousTransfer.IsoPacket[k];
        // IN packets start at fixed strides of packetSize however short they are; OUT packets
        // follow each other without gaps, at _outBytes.
        inPacket.Offset = k * live.in.packetSize;
        inPacket.Length = static_cast<ULONG>(frames * in.FrameBytes());
        inPacket.Status = 0;
        outPacket.Offset = _outBytes;
        outPacket.Length = static_cast<ULONG>(frames * out.FrameBytes());
        outPacket.Status = 0;
        for (uint64_t i = 0;
             i < frames && inPacket.Offset + (i + 1) * in.FrameBytes() <= _inBuffer.size();
             ++i, ++frame)
            for (unsigned c = 0; c < in.channels; ++c)
                simm::PutSample(_inBuffer.data() + inPacket.Offset + i * in.FrameBytes() +
                                    c * in.subslotBytes,
                                simm::CounterSample(frame, c, in), in);
        _inBytes += inPacket.Length;
        _outBytes += outPacket.Length;
    }
    _pair.in.buffer = _inBuffer.data();
    _pair.in.urb = inUrb;
    _pair.out.buffer = _outBuffer.data();
    _pair.out.urb = outUrb;
}
