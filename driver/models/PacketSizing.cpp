/*
 * Derives packet counts, transfer counts and packet lengths from a model's record and the bus
 * speed. A record's fixed choices are tested before the speed rules. For OUT packets the recorded
 * capture length is tried first, and the record's default only when no whole frame is left of it.
 */
#include "PacketSizing.h"

namespace {

constexpr ULONG kMicroframesPerFrame = 8;
constexpr UCHAR kLongestSupportedInterval = 4; // 2^(4-1) microframes: one a frame
constexpr ULONG kHighSpeedTransfers = 3;
constexpr ULONG kSinglePacketTransfers = 6;
constexpr ULONG kTransfers = 4;

// The limit comes before the rounding: 100 bytes with a limit of 90 and 16-byte frames give 80.
// Rounding first would give 96, then 90, and split a frame.
ULONG WholeFrames(ULONG length, ULONG outMaxPacket, ULONG frameBytes) {
    if (outMaxPacket != 0 && length > outMaxPacket)
        length = outMaxPacket;
    if (frameBytes != 0)
        length -= length % frameBytes;
    return length;
}

} // namespace

ULONG PacketsPerFrame(const ModelRecord& record, bool highSpeed, UCHAR inInterval) {
    if (!highSpeed || record.onePacketPerFrame)
        return 1;
    if (inInterval < 1 || inInterval > kLongestSupportedInterval)
        return kMicroframesPerFrame;
    // Interval n means 2^(n-1) microframes, so 2 gives 8 >> 1 = 4 packets. The range check above
    // keeps the shift between 0 and 3.
    return kMicroframesPerFrame >> (inInterval - 1);
}

ULONG IdleTransfersInFlight(const ModelRecord& record, bool highSpeed, LONG packetsPerQuantum) {
    if (record.idleTransfersFixed != 0)
        return record.idleTransfersFixed;
    if (highSpeed)
        return kHighSpeedTransfers;
    return packetsPerQuantum == 1 ? kSinglePacketTransfers : kTransfers;
}

ULONG DefaultOutPacketLength(const ModelRecord& record, bool highSpeed) {
    return record.defaultOutLength[highSpeed ? kHighSpeed : kFullSpeed];
}

ULONG PacketLengthRingBytes(const ModelRecord& record, bool highSpeed) {
    return record.packetLengthRingBytes[highSpeed ? kHighSpeed : kFullSpeed];
}

bool IsAcceptedInLength(const ModelRecord& record, ULONG length) {
    // The list ends at its first 0, so a packet of length 0 is never accepted.
    for (ULONG k = 0; k < kMaxAcceptedInLengths && record.acceptedInLengths[k] != 0; ++k)
        if (record.acceptedInLengths[k] == length)
            return true;
    return false;
}

ULONG OutPacketLength(ULONG recordedInLength, ULONG outMaxPacket, ULONG frameBytes,
                      ULONG defaultLength) {
    const ULONG mirrored = WholeFrames(recordedInLength, outMaxPacket, frameBytes);
    if (mirrored != 0)
        return mirrored;
    // This too can be 0, when the packet limit is smaller than one frame.
    return WholeFrames(defaultLength, outMaxPacket, frameBytes);
}
