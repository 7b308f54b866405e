// The USB-MIDI side of a virtual device: an IN source of event-packet bytes that the test
// injects, delivered in transfers of at most the host's read length (optionally cut
// shorter, optionally zero-padded to wMaxPacketSize), and an OUT sink that logs every
// chunk the host writes, with a configurable delay, error or no answer at all.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ksim/UsbDevice.h"

namespace simm {

enum class MidiOutMode {
    Accept,  // takes every chunk at once
    Delay,   // takes a chunk `delay` of simulated time after it is first offered
    Fail,    // answers the next `failCount` chunks with a stall, then accepts
    Never,   // never answers (NAK for ever)
};

class MidiJacks {
public:
    explicit MidiJacks(uint16_t maxPacket) : maxPacket_(maxPacket) {}

    // IN. Bytes the device sends as one transfer (cut at the host's read length; the rest
    // follows in the next transfers).
    void QueueTransfer(std::vector<uint8_t> bytes);
    // Bytes the device sends in transfers of at most `chunk` bytes each (0: the host's
    // read length), cut anywhere, also inside a packet.
    void QueueStream(const std::vector<uint8_t>& bytes, size_t chunk = 0);
    // Each transfer is padded with 00 00 00 00 packets up to wMaxPacketSize.
    void SetZeroPadding(bool pad);
    size_t PendingInTransfers() const;
    uint64_t InTransfers() const;

    // OUT.
    // The mode applies after the next `acceptFirst` chunks have been taken.
    void SetOutMode(MidiOutMode mode, int64_t delayTicks = 0, int failCount = 0,
                    int acceptFirst = 0);
    // Every chunk the device took, in order, and their bytes one after the other.
    std::vector<std::vector<uint8_t>> OutChunks() const;
    std::vector<uint8_t> OutBytes() const;
    // Chunks offered and refused (stalled).
    uint64_t OutRefused() const;

    ksim::SimUsbAnswer In(uint8_t* buffer, size_t capacity);
    ksim::SimUsbAnswer Out(const uint8_t* data, size_t length);

private:
    const uint16_t maxPacket_;
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> in_;
    bool pad_ = false;
    uint64_t inTransfers_ = 0;
    MidiOutMode mode_ = MidiOutMode::Accept;
    int64_t delay_ = 0;
    int failCount_ = 0;
    int acceptFirst_ = 0;
    int64_t offeredAt_ = -1; // when the chunk being delayed was first offered
    std::vector<std::vector<uint8_t>> out_;
    uint64_t refused_ = 0;
};

} // namespace simm
