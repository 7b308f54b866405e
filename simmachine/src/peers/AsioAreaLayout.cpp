/*
 * Lays out a shared audio memory area and gives typed access to it. The header comes first,
 * followed by input descriptors, output descriptors, user records, kernel records, host buffers
 * with output rings, and the input rings. LayOutAsioArea has to succeed before the descriptor
 * accessors are used, because they find their tables through offsets stored in the header.
 * TakeInput empties the input rings and PutOutput fills an output ring, each moving its own
 * position word after the data has been copied.
 */
#include "simmachine/peers/AsioAreaLayout.h"

#include <atomic>
#include <cstring>

namespace simm {

namespace {

// Copying through memcpy lets a struct be read at an address that is not aligned for its type.
template <class T> T Read(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

template <class T> void Write(uint8_t* at, const T& value) {
    std::memcpy(at, &value, sizeof(value));
}

// The address must be aligned for int32_t, as std::atomic_ref requires.
std::atomic_ref<int32_t> Atomic(uint8_t* at) {
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(at));
}

} // namespace

// The caller must supply an area that holds at least the header, descriptor and record tables,
// since those are written without a comparison with size. False means that the rings or host
// buffers do not fit.
bool LayOutAsioArea(uint8_t* area, size_t size, const AsioLayoutRequest& request) {
    std::memset(area, 0, size);
    std::vector<uint32_t> inputs = request.inputs;
    // At least one input is laid out, with channel 0 standing in for an empty list. For no inputs
    // and 2 outputs, inputCount is 1 while channelCount, taken from the request, is 2.
    if (inputs.empty())
        inputs.push_back(0);
    // Size of one half for one channel: 24 bits and 256 frames give 3 * 256 = 768 bytes.
    const uint32_t bytes = request.bits / 8 * request.bufferFrames;
    AsioBufferHeader h{};
    h.version = kAsioBufferVersion;
    h.magic = kAsioBufferMagic;
    h.channelCount = static_cast<uint32_t>(request.inputs.size() + request.outputs.size());
    h.inputCount = static_cast<uint32_t>(inputs.size());
    h.outputCount = static_cast<uint32_t>(request.outputs.size());
    h.bufferFrames = request.bufferFrames;
    h.bufferBytes = bytes;
    h.bufferMs = request.bufferFrames * 1000.0 / request.sampleRate;
    h.inputDescOffset = kAsioHeaderSize;
    h.outputDescOffset = kAsioHeaderSize + kAsioDescriptorSize * h.inputCount;
    h.userRecordOffset = h.outputDescOffset + kAsioDescriptorSize * h.outputCount;
    h.kernelRecordOffset = h.userRecordOffset + kAsioUserRecordAreaSize;
    h.hostBufferBase = kAsioHostBufferBase;
    h.inputRingBase = kAsioInputRingBase;

    uint32_t cursor = kAsioHostBufferBase;
    // One second of one channel: 48000 * 24 / 8 = 144000 bytes.
    const uint32_t inputRingBytes = request.sampleRate * request.bits / 8;
    for (uint32_t i = 0; i < h.inputCount; ++i) {
        AsioInputChannelDescriptor d{};
        d.channel = inputs[i];
        d.frames = request.bufferFrames;
        d.half0Offset = cursor;
        d.half1Offset = cursor + bytes;
        d.sampleRate = request.sampleRate;
        d.ringBytes = inputRingBytes;
        d.ringOffset = kAsioInputRingBase + i * inputRingBytes;
        // The two halves of a channel are adjacent; the gap separates them from the next channel's
        // buffers.
        cursor = d.half1Offset + bytes + kAsioHostBufferGap;
        Write(area + h.inputDescOffset + i * kAsioDescriptorSize, d);
        AsioUserChannelRecord r{1, d.channel, 0, 0, request.bufferFrames, bytes, 2 * bytes, bytes};
        Write(area + h.userRecordOffset + i * kAsioUserRecordSize, r);
        // The sum is taken in 64 bits so that a large offset cannot wrap round and appear to fit.
        if (uint64_t(d.ringOffset) + d.ringBytes > size)
            return false;
    }
    for (uint32_t o = 0; o < h.outputCount; ++o) {
        AsioOutputChannelDescriptor d{};
        d.channel = request.outputs[o];
        d.frames = request.bufferFrames;
        d.bytes = bytes;
        d.half0Offset = cursor;
        d.half1Offset = cursor + bytes;
        d.ringFrames = kAsioOutputRingHalves * request.bufferFrames;
        d.ringBytes = kAsioOutputRingHalves * bytes;
        // Output rings lie between the host buffers, so they advance the cursor. Input rings have
        // their own region, starting at kAsioInputRingBase.
        d.ringOffset = d.half1Offset + bytes + kAsioHostBufferGap;
        cursor = d.ringOffset + d.ringBytes + kAsioHostBufferGap;
        Write(area + h.outputDescOffset + o * kAsioDescriptorSize, d);
        AsioUserChannelRecord r{0, d.channel, 0, 0, request.bufferFrames, bytes, 2 * bytes, 0};
        Write(area + h.userRecordOffset + (h.inputCount + o) * kAsioUserRecordSize, r);
    }
    // Host buffers and output rings must end before the input rings begin; the trailing gap counts
    // as part of them.
    if (cursor > kAsioInputRingBase)
        return false;
    // Written last, so after a failed layout the header is still zero from the memset.
    Write(area, h);
    return true;
}

AsioBufferHeader AsioArea::Header() const {
    return Read<AsioBufferHeader>(_area);
}
void AsioArea::SetHeader(const AsioBufferHeader& header) {
    Write(_area, header);
}
// The descriptor and record accessors read the header anew on each call and do not check the index
// against the channel counts.
AsioInputChannelDescriptor AsioArea::Input(uint32_t i) const {
    return Read<AsioInputChannelDescriptor>(_area + Header().inputDescOffset +
                                            i * kAsioDescriptorSize);
}
AsioOutputChannelDescriptor AsioArea::Output(uint32_t o) const {
    return Read<AsioOutputChannelDescriptor>(_area + Header().outputDescOffset +
                                             o * kAsioDescriptorSize);
}
void AsioArea::SetInput(uint32_t i, const AsioInputChannelDescriptor& d) {
    Write(_area + Header().inputDescOffset + i * kAsioDescriptorSize, d);
}
void AsioArea::SetOutput(uint32_t o, const AsioOutputChannelDescriptor& d) {
    Write(_area + Header().outputDescOffset + o * kAsioDescriptorSize, d);
}
AsioKernelChannelRecord AsioArea::KernelRecord(uint32_t index) const {
    return Read<AsioKernelChannelRecord>(_area + Header().kernelRecordOffset +
                                         index * kAsioKernelRecordSize);
}
// The offset has to be a multiple of 4 for the atomic access.
uint32_t AsioArea::Word(uint32_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(_area + offset)).load();
}
void AsioArea::SetWord(uint32_t offset, uint32_t value) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(_area + offset)).store(value);
}

bool AsioArea::TakeInput(std::vector<std::vector<uint8_t>>& received) {
    // Swapping in 0 claims all pending quanta at once: with 3 pending, this call takes the data
    // and the next returns false unless more has arrived. Claiming before the write position is
    // read means a later quantum raises the count again and is not lost.
    if (Atomic(_area + offsetof(AsioBufferHeader, pendingQuanta)).exchange(0) <= 0)
        return false;
    const AsioBufferHeader h = Header();
    // One write position serves all the channels, so they receive the same span even if the
    // producer moves on meanwhile.
    const uint32_t write = Word(offsetof(AsioBufferHeader, inputWritePos));
    uint32_t read = h.inputReadPos;
    received.resize(h.inputCount);
    for (uint32_t i = 0; i < h.inputCount; ++i) {
        const AsioInputChannelDescriptor d = Input(i);
        const uint8_t* ring = _area + d.ringOffset;
        // Equal positions mean empty. If the data wraps it is taken in two parts: with 100 ring
        // bytes, read at 90 and write at 10, bytes 90 to 99 come first, then 0 to 9.
        if (write >= read) {
            received[i].insert(received[i].end(), ring + read, ring + write);
        } else {
            received[i].insert(received[i].end(), ring + read, ring + d.ringBytes);
            received[i].insert(received[i].end(), ring, ring + write);
        }
    }
    // Stored after the copies, so the read position does not pass bytes that are still being
    // taken.
    SetWord(offsetof(AsioBufferHeader, inputReadPos), write);
    return true;
}

void AsioArea::PutOutput(uint32_t o, const uint8_t* half) {
    AsioOutputChannelDescriptor d = Output(o);
    // A half does not run over the end, because the layout makes the ring a whole number of halves
    // and writePos moves one half at a time from 0. The source must hold d.bytes bytes.
    std::memcpy(_area + d.ringOffset + d.writePos, half, d.bytes);
    uint32_t next = d.writePos + d.bytes;
    if (next >= d.ringBytes)
        next = 0;
    // The new position becomes visible after the audio is in place. Only this word is stored,
    // which leaves the rest of the descriptor to whoever else updates it.
    SetWord(Header().outputDescOffset + o * kAsioDescriptorSize +
                offsetof(AsioOutputChannelDescriptor, writePos),
            next);
}

} // namespace simm
