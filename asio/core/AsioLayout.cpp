/*
 * Decides where everything in the shared ASIO area lies and then writes that decision into it.
 * PlanAsioLayout works on numbers alone: it checks the request, sorts the channels into inputs and
 * outputs and gives each its offsets. WriteAsioLayout takes a finished plan, clears the area and
 * fills in header, descriptors and user records. It checks nothing itself, so it must be given a
 * plan that was returned with ASE_OK.
 */
#include "AsioLayout.h"

#include <cstring>

namespace {

constexpr uint64_t kHostBufferSpan = kAsioInputRingBase - kAsioHostBufferBase;

template <typename T> T* RecordAt(uint8_t* area, uint64_t offset) {
    return reinterpret_cast<T*>(area + offset);
}

} // namespace

ASIOError PlanAsioLayout(const ASIOBufferInfo* infos, uint32_t count, uint32_t frames,
                         uint32_t bits, uint32_t rate, uint32_t maxBufferFrames,
                         AsioLayout* layout) {
    // These tests also keep the divisions below away from zero and make a sample 2, 3 or 4 bytes.
    if (infos == nullptr || layout == nullptr || count == 0 || frames == 0 || rate == 0 ||
        (bits != 16 && bits != 24 && bits != 32)) {
        return ASE_InvalidParameter;
    }
    const uint64_t sampleBytes = bits / 8;
    // The limit rests on the device's largest buffer, not on the requested frames, so it is the
    // same for every buffer size. With a maximum of 1024 frames each channel counts as (1024 + 64)
    // * 16 = 17408 bytes. A count equal to the limit is already refused.
    const uint64_t limit = kHostBufferSpan / ((uint64_t{maxBufferFrames} + 64) * 16);
    if (count >= limit) {
        return ASE_NoMemory;
    }
    const uint64_t bufferBytes = sampleBytes * frames;
    // Each input ring holds one second of samples: 48000 Hz at 3 bytes gives 144000 bytes.
    const uint64_t inputRingBytes = uint64_t{rate} * sampleBytes;
    if (bufferBytes > kHostBufferSpan || inputRingBytes > kAsioAreaSize) {
        return ASE_NoMemory;
    }

    // Built in a local object and moved out at the end, so the caller's layout is unchanged on any
    // error.
    AsioLayout plan;
    plan.channelCount = count;
    plan.bufferFrames = frames;
    plan.bufferBytes = static_cast<uint32_t>(bufferBytes);
    plan.sampleBytes = static_cast<uint32_t>(sampleBytes);
    plan.sampleRate = rate;
    plan.bufferMs = static_cast<double>(frames) / rate * 1000.0;
    for (uint32_t i = 0; i < count; ++i) {
        // The host's order is kept within each direction, and infoIndex leads back to the host's
        // entry after the split.
        AsioLayoutChannel c{
            static_cast<uint32_t>(infos[i].channelNum), static_cast<int32_t>(i), 0, 0, 0, 0};
        (infos[i].isInput != 0 ? plan.inputs : plan.outputs).push_back(c);
    }
    // The exchange is driven by the write position in the input rings, so a host with outputs only
    // still gets one input. channelCount remains the host's own count.
    if (plan.inputs.empty()) {
        plan.inputs.push_back(AsioLayoutChannel{0, -1, 0, 0, 0, 0});
    }

    const uint64_t inputCount = plan.inputs.size();
    const uint64_t outputCount = plan.outputs.size();
    // The tables follow one another: header, input descriptors, output descriptors, user records,
    // kernel records. The user records have an area of fixed size, so the kernel records start at
    // the same distance behind them for any channel count.
    const uint64_t outputDesc = kAsioHeaderSize + kAsioDescriptorSize * inputCount;
    const uint64_t userRecords = outputDesc + kAsioDescriptorSize * outputCount;
    const uint64_t kernelRecords = userRecords + kAsioUserRecordAreaSize;
    // Both record tables need their own test: the user records must not run into the kernel
    // records, nor those into the host buffers.
    if (kAsioUserRecordSize * (inputCount + outputCount) > kAsioUserRecordAreaSize ||
        kernelRecords + kAsioKernelRecordSize * (inputCount + outputCount) > kAsioHostBufferBase) {
        return ASE_NoMemory;
    }
    plan.outputDescOffset = static_cast<uint32_t>(outputDesc);
    plan.userRecordOffset = static_cast<uint32_t>(userRecords);
    plan.kernelRecordOffset = static_cast<uint32_t>(kernelRecords);

    // Host buffers: every half pair, and every output ring, must end at or
    // before the input rings.
    uint64_t cursor = kAsioHostBufferBase;
    for (AsioLayoutChannel& c : plan.inputs) {
        // The gap is not part of the test, since only data has to end before the input rings.
        if (cursor + 2 * bufferBytes > kAsioInputRingBase) {
            return ASE_NoMemory;
        }
        c.half0Offset = static_cast<uint32_t>(cursor);
        c.half1Offset = static_cast<uint32_t>(cursor + bufferBytes);
        cursor += 2 * bufferBytes + kAsioHostBufferGap;
    }
    for (AsioLayoutChannel& c : plan.outputs) {
        // An output takes its two halves, a gap, its ring and another gap. With 1536-byte halves
        // the ring starts 3072 bytes plus one gap after half 0.
        const uint64_t ring = cursor + 2 * bufferBytes + kAsioHostBufferGap;
        const uint64_t ringBytes = kAsioOutputRingHalves * bufferBytes;
        if (ring + ringBytes > kAsioInputRingBase) {
            return ASE_NoMemory;
        }
        c.half0Offset = static_cast<uint32_t>(cursor);
        c.half1Offset = static_cast<uint32_t>(cursor + bufferBytes);
        c.ringOffset = static_cast<uint32_t>(ring);
        c.ringBytes = static_cast<uint32_t>(ringBytes);
        cursor = ring + ringBytes + kAsioHostBufferGap;
    }
    uint64_t ring = kAsioInputRingBase;
    for (AsioLayoutChannel& c : plan.inputs) {
        // Input rings lie back to back without gaps, so the test covers the exact end of each one.
        if (ring + inputRingBytes > kAsioAreaSize) {
            return ASE_NoMemory;
        }
        c.ringOffset = static_cast<uint32_t>(ring);
        c.ringBytes = static_cast<uint32_t>(inputRingBytes);
        ring += inputRingBytes;
    }
    *layout = std::move(plan);
    return ASE_OK;
}

void WriteAsioLayout(uint8_t* area, uint64_t areaAddress, const AsioLayout& layout) {
    // This clears the device's acknowledgement word and all positions as well, so it must not run
    // during an exchange.
    std::memset(area, 0, kAsioAreaSize);
    AsioBufferHeader* header = RecordAt<AsioBufferHeader>(area, 0);
    header->version = kAsioBufferVersion;
    header->magic = kAsioBufferMagic;
    header->channelCount = layout.channelCount;
    header->inputCount = static_cast<uint32_t>(layout.inputs.size());
    header->outputCount = static_cast<uint32_t>(layout.outputs.size());
    header->bufferFrames = layout.bufferFrames;
    header->bufferBytes = layout.bufferBytes;
    header->bufferMs = layout.bufferMs;
    header->inputDescOffset = kAsioHeaderSize;
    header->outputDescOffset = layout.outputDescOffset;
    header->userRecordOffset = layout.userRecordOffset;
    header->kernelRecordOffset = layout.kernelRecordOffset;
    header->hostBufferBase = kAsioHostBufferBase;
    header->inputRingBase = kAsioInputRingBase;

    AsioUserChannelRecord* record = RecordAt<AsioUserChannelRecord>(area, layout.userRecordOffset);
    // The record pointer is shared by both loops below, so user records stand in one row, inputs
    // first. They hold full addresses in the host process, while the descriptors hold offsets into
    // the area.
    auto writeRecord = [&](const AsioLayoutChannel& c, bool input) {
        record->isInput = input ? ASIOTrue : ASIOFalse;
        record->channel = c.channel;
        record->half0Address = areaAddress + c.half0Offset;
        record->half1Address = areaAddress + c.half1Offset;
        record->frames = layout.bufferFrames;
        record->bytes = layout.bufferBytes;
        record->doubleBytes = 2 * layout.bufferBytes;
        // Inputs start filling at half 1, the same state that Start sets up again for each run.
        record->fillOffset = input ? layout.bufferBytes : 0;
        ++record;
    };

    auto* in = RecordAt<AsioInputChannelDescriptor>(area, kAsioHeaderSize);
    // The spare input is written like any other, so with two host outputs and no input the header
    // says 2 channels, 1 input and 2 outputs.
    for (const AsioLayoutChannel& c : layout.inputs) {
        in->channel = c.channel;
        in->frames = layout.bufferFrames;
        in->half0Offset = c.half0Offset;
        in->half1Offset = c.half1Offset;
        in->sampleRate = layout.sampleRate;
        in->ringBytes = c.ringBytes;
        in->ringOffset = c.ringOffset;
        ++in;
        writeRecord(c, true);
    }
    auto* out = RecordAt<AsioOutputChannelDescriptor>(area, layout.outputDescOffset);
    for (const AsioLayoutChannel& c : layout.outputs) {
        out->channel = c.channel;
        out->frames = layout.bufferFrames;
        out->bytes = layout.bufferBytes;
        out->half0Offset = c.half0Offset;
        out->half1Offset = c.half1Offset;
        out->ringFrames = kAsioOutputRingHalves * layout.bufferFrames;
        out->ringBytes = c.ringBytes;
        out->ringOffset = c.ringOffset;
        out->writePos = 0;
        ++out;
        writeRecord(c, false);
    }
}
