/*
 * Reads and writes one half of a shared streaming buffer, made up of a header, a ring record, a
 * kernel record and a byte ring. WriteAvStreamHeader has to run first, since the record accessors
 * follow offsets in the header, and PrepareRing then sets the ring size. Writing render data moves
 * the write index and reading capture data moves the read index. Equal indexes mean an empty ring,
 * so a full one leaves a byte unused. Both indexes are accessed atomically.
 */
#include "simmachine/peers/AvStreamHalf.h"

#include <atomic>
#include <cstring>

namespace simm {

// The offsets depend on channels; captureChannels is recorded but moves nothing.
void WriteAvStreamHeader(uint8_t* half, uint32_t captureChannels, uint32_t channels) {
    AvStreamBufferHeader h{};
    h.version = kAvStreamHeaderVersion;
    h.magic = kAvStreamHeaderMagic;
    h.captureChannels = captureChannels;
    h.channels = channels;
    h.ringRecordOffset = kAvStreamRingRecordOffset;
    h.reservedOffset = AvStreamReservedOffset(channels);
    h.kernelRecordOffset = AvStreamKernelRecordOffset(channels);
    h.ringOffset = AvStreamRingOffset(channels);
    h.ringCapacity = kAvStreamRingCapacity;
    std::memcpy(half, &h, sizeof(h));
}

AvStreamBufferHeader AvStreamHalf::Header() const {
    AvStreamBufferHeader h;
    std::memcpy(&h, _half, sizeof(h));
    return h;
}

void AvStreamHalf::SetHeader(const AvStreamBufferHeader& header) {
    std::memcpy(_half, &header, sizeof(header));
}

// Returns a copy, so a change takes effect only when it is passed to SetRing.
AvStreamRingRecord AvStreamHalf::Ring() const {
    AvStreamRingRecord r;
    std::memcpy(&r, _half + Header().ringRecordOffset, sizeof(r));
    return r;
}

void AvStreamHalf::SetRing(const AvStreamRingRecord& ring) {
    std::memcpy(_half + Header().ringRecordOffset, &ring, sizeof(ring));
}

AvStreamKernelRecord AvStreamHalf::KernelRecord() const {
    AvStreamKernelRecord r;
    std::memcpy(&r, _half + Header().kernelRecordOffset, sizeof(r));
    return r;
}

// The offset must leave the address aligned for a 32-bit atomic access.
uint32_t AvStreamHalf::Word(uint32_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(_half + offset)).load();
}

void AvStreamHalf::SetWord(uint32_t offset, uint32_t value) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(_half + offset)).store(value);
}

void AvStreamHalf::PrepareRing(uint32_t rate, uint32_t bits, bool render) {
    // Both indexes go to zero before the ring size changes, as an old index could lie beyond the
    // end of a smaller ring.
    SetWord(offsetof(AvStreamBufferHeader, writeIndex), 0);
    SetWord(offsetof(AvStreamBufferHeader, readIndex), 0);
    std::memset(_half + offsetof(AvStreamBufferHeader, bytesPlayed), 0, 8);
    if (render)
        SetWord(offsetof(AvStreamBufferHeader, renderState), 0);
    const AvStreamBufferHeader h = Header();
    // At or above the limit the indexes are still reset, but the ring record and ring bytes stay
    // untouched.
    if (h.channels >= kAvStreamRecordChannelLimit)
        return;
    // One second of audio: 48000 * 16 / 8 * 2 channels = 192000 bytes. The first field of the
    // record is then 96000, the samples per second over all channels.
    const uint32_t ringBytes = rate * bits / 8 * h.channels;
    SetRing({rate * h.channels, ringBytes, h.ringOffset});
    // A render ring starts as silence; a capture ring keeps its old bytes, which the zeroed
    // indexes mark as empty.
    if (render)
        std::memset(_half + h.ringOffset, 0, ringBytes);
}

void AvStreamHalf::SetRenderState(uint32_t state) {
    SetWord(offsetof(AvStreamBufferHeader, renderState), state);
}

// Does not check for room, so the caller must keep count within RenderRoom or unread audio is
// overwritten. The ring must have a nonzero size, or the loop cannot advance.
void AvStreamHalf::WriteRender(const uint8_t* bytes, size_t count) {
    const AvStreamRingRecord ring = Ring();
    uint32_t write = Word(offsetof(AvStreamBufferHeader, writeIndex));
    while (count != 0) {
        // A piece stops at the end of the ring. With 100 ring bytes, write at 90 and 30 to write,
        // 10 bytes go to the end and 20 to the start, leaving write at 20.
        const uint32_t piece =
            static_cast<uint32_t>(count < ring.ringBytes - write ? count : ring.ringBytes - write);
        std::memcpy(_half + ring.ringOffset + write, bytes, piece);
        bytes += piece;
        count -= piece;
        write += piece;
        if (write == ring.ringBytes)
            write = 0;
    }
    // Stored once after the whole copy, so a reader does not see an index that covers bytes still
    // missing.
    SetWord(offsetof(AvStreamBufferHeader, writeIndex), write);
}

uint32_t AvStreamHalf::RenderRoom() const {
    const uint32_t ringBytes = Ring().ringBytes;
    const uint32_t write = Word(offsetof(AvStreamBufferHeader, writeIndex));
    const uint32_t read = Word(offsetof(AvStreamBufferHeader, readIndex));
    const uint32_t filled = write >= read ? write - read : write + ringBytes - read;
    // One byte is held back so that a full ring does not look empty. With 100 ring bytes, write at
    // 10 and read at 90, 20 are filled and 79 are free.
    return ringBytes - 1 - filled;
}

uint32_t AvStreamHalf::CaptureFilled() const {
    const uint32_t ringBytes = Ring().ringBytes;
    const uint32_t write = Word(offsetof(AvStreamBufferHeader, writeIndex));
    const uint32_t read = Word(offsetof(AvStreamBufferHeader, readIndex));
    return write >= read ? write - read : write + ringBytes - read;
}

// Takes count bytes whether or not they have arrived, so the caller should first know that
// CaptureFilled is at least count. As in WriteRender, the ring size must not be zero.
std::vector<uint8_t> AvStreamHalf::ReadCapture(uint32_t count) {
    const AvStreamRingRecord ring = Ring();
    uint32_t read = Word(offsetof(AvStreamBufferHeader, readIndex));
    std::vector<uint8_t> bytes;
    while (count != 0) {
        const uint32_t piece = count < ring.ringBytes - read ? count : ring.ringBytes - read;
        bytes.insert(bytes.end(), _half + ring.ringOffset + read,
                     _half + ring.ringOffset + read + piece);
        count -= piece;
        read += piece;
        if (read == ring.ringBytes)
            read = 0;
    }
    // The read index moves after the bytes are copied out, so they do not count as free space
    // before then.
    SetWord(offsetof(AvStreamBufferHeader, readIndex), read);
    return bytes;
}

} // namespace simm
