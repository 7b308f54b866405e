// The product-id table. Every id of a class gets the class's values; ids outside the
// table have no model.
#include "ModelRecord.h"

namespace {

constexpr float kDeviceRate = 48000.0f;
constexpr UCHAR kClockSource = 0x10;
constexpr LONG kQuietOutputLevel = -900000; // about -13.7 dB

// The audio-only model of the first group: 2 x 2 channels, 24 bits in 4 bytes.
constexpr ModelRecord A361(USHORT id) {
    // The other groups start from this record, directly or through another group, and overwrite
    // only what differs. A value changed here therefore also reaches each group that does not set
    // that field itself. A frame is 2 x 4 = 8 bytes, so the accepted lengths 40 and 48 are 5 and 6
    // frames, and the default OUT lengths are 48 frames at full speed and 6 at high speed.
    return ModelRecord{
        .productId = id,
        .modelClass = ModelClass::DeviceA361,
        .inputChannels = 2,
        .outputChannels = 2,
        .bitDepth = 24,
        .busBytesPerSample = 4,
        .deviceRate = kDeviceRate,
        .packetsPerQuantum = 2,
        .outputLevel = 0,
        .rateControl = SampleRateControl::None,
        .clockInterface = 0,
        .clockId = 0,
        .interfaceCount = 5,
        .midiOnlyInterfaceCount = 0,
        .streamingSelection = StreamingSelection::ByConfiguration,
        .streamingInterfaces = {3, 4},
        .streamingSetting = 1,
        .endpointSearch = EndpointSearch::ByInterfaceNumber,
        .searchInterfaces = {3, 4},
        .searchSetting = 1,
        .feedbackEndpoint = false,
        .feedbackRequests = false,
        .interfaceNumbers = false,
        .acceptedInLengths = {40, 48, 0},
        .defaultOutLength = {384, 48},
        .packetLengthRingBytes = {28, 196},
        .onePacketPerFrame = false,
        .idleTransfersFixed = 0,
        .workerTimeoutSeconds = 10,
        .savesParametersAfterStop = false,
        .defeats2ChannelReposition = false,
        .channelBufferBytes = 3552,
        .dashboardEntries = true,
        .packsFramesWhenEmpty = true,
        .midiRingBytes = 0,
        .latencyRateTerms = {7, 23, 10},
        .latencyExtraFrames = 0.0f,
    };
}

// 4 x 4 channels, one packet per 1-ms frame, an explicit feedback endpoint.
constexpr ModelRecord G964E(USHORT id) {
    // Fields not assigned below keep the A361 values, among them the device rate, the bit depth,
    // the full-speed ring size and the latency terms 23 and 10 of the upper two bands.
    ModelRecord r = A361(id);
    r.modelClass = ModelClass::Device964E;
    r.inputChannels = 4;
    r.outputChannels = 4;
    r.rateControl = SampleRateControl::ClockSetAndRead;
    r.clockInterface = 0;
    r.clockId = kClockSource;
    r.interfaceCount = 3;
    r.streamingSelection = StreamingSelection::ByInterfaceIndexes;
    // Order matters: setting 1 goes to interface index 2 first, then to index 1. The search pair
    // below holds interface numbers instead, so the two pairs are not interchangeable.
    r.streamingInterfaces[0] = 2;
    r.streamingInterfaces[1] = 1;
    r.searchInterfaces[0] = 1;
    r.searchInterfaces[1] = 2;
    r.feedbackEndpoint = true;
    r.feedbackRequests = true;
    // A frame is 4 x 4 = 16 bytes, so these are 47, 48 and 49 frames: one millisecond at 48000 Hz,
    // give or take one frame.
    r.acceptedInLengths[0] = 752;
    r.acceptedInLengths[1] = 768;
    r.acceptedInLengths[2] = 784;
    r.defaultOutLength[kFullSpeed] = 768;
    r.defaultOutLength[kHighSpeed] = 768;
    r.packetLengthRingBytes[kHighSpeed] = 28;
    // PacketsPerFrame answers 1 for this group at either speed, which is why both default OUT
    // lengths above are the same 768 bytes, a full millisecond.
    r.onePacketPerFrame = true;
    // Any value but 0 wins over the speed rule in IdleTransfersInFlight, which would give 3 at
    // high speed.
    r.idleTransfersFixed = 4;
    r.workerTimeoutSeconds = 5;
    r.savesParametersAfterStop = true;
    r.defeats2ChannelReposition = true;
    r.channelBufferBytes = 3120;
    r.dashboardEntries = false;
    r.packsFramesWhenEmpty = false;
    r.latencyRateTerms[0] = 4;
    return r;
}

// As the 964E group, with a read-only clock and no requests for the feedback endpoint.
constexpr ModelRecord G9656(USHORT id) {
    ModelRecord r = G964E(id);
    r.modelClass = ModelClass::Device9656;
    r.rateControl = SampleRateControl::ClockRead;
    // feedbackEndpoint stays true, so the search still keeps that endpoint apart from the capture
    // endpoint.
    r.feedbackRequests = false;
    r.latencyExtraFrames = 262.0f;
    return r;
}

// Audio and MIDI, 8 x 8 channels at high speed, a read-only clock on interface 1.
constexpr ModelRecord G9646(USHORT id) {
    // Built on A361, not on G964E: packets go by the endpoint's interval, the transfer count
    // follows the speed, and the 3552-byte channel buffers and dashboard entries remain.
    ModelRecord r = A361(id);
    r.modelClass = ModelClass::Device9646;
    r.inputChannels = 8;
    r.outputChannels = 8;
    r.rateControl = SampleRateControl::ClockRead;
    r.clockInterface = 1;
    r.clockId = kClockSource;
    r.interfaceCount = 4;
    r.streamingSelection = StreamingSelection::ByInterfaceIndexes;
    r.streamingInterfaces[0] = 2;
    r.streamingInterfaces[1] = 1;
    r.searchInterfaces[0] = 2;
    r.searchInterfaces[1] = 3;
    // A frame is 8 x 4 = 32 bytes, so these are 5, 6 and 7 frames; 6 is one microframe at 48000
    // Hz.
    r.acceptedInLengths[0] = 160;
    r.acceptedInLengths[1] = 192;
    r.acceptedInLengths[2] = 224;
    // 48 frames for a full-speed millisecond, 6 for a high-speed microframe.
    r.defaultOutLength[kFullSpeed] = 1536;
    r.defaultOutLength[kHighSpeed] = 192;
    r.workerTimeoutSeconds = 5;
    r.savesParametersAfterStop = true;
    r.defeats2ChannelReposition = true;
    r.packsFramesWhenEmpty = false;
    r.midiRingBytes = 2048;
    r.latencyRateTerms[0] = 4;
    return r;
}

// As the 9646 group with 4 x 4 channels.
constexpr ModelRecord G9647(USHORT id) {
    // Halving the channels halves the frame to 16 bytes, so each packet length must be halved too
    // to keep the same 5, 6 and 7 frames.
    ModelRecord r = G9646(id);
    r.modelClass = ModelClass::Device9647;
    r.inputChannels = 4;
    r.outputChannels = 4;
    r.acceptedInLengths[0] = 80;
    r.acceptedInLengths[1] = 96;
    r.acceptedInLengths[2] = 112;
    r.defaultOutLength[kFullSpeed] = 768;
    r.defaultOutLength[kHighSpeed] = 96;
    return r;
}

// Audio and MIDI at full speed, 2 x 2 channels of 16 bits, the rate set on the endpoints;
// two interfaces (MIDI only) or five, numbered from 0 or 1.
constexpr ModelRecord A368(USHORT id) {
    ModelRecord r = A361(id);
    r.modelClass = ModelClass::DeviceA368;
    r.bitDepth = 16;
    r.busBytesPerSample = 2;
    // One packet per quantum also raises the idle transfer count at full speed from 4 to 6.
    r.packetsPerQuantum = 1;
    r.rateControl = SampleRateControl::EndpointAtStart;
    r.midiOnlyInterfaceCount = 2;
    r.streamingSelection = StreamingSelection::ByInterfaceIndexes;
    // The search pair {3, 4} inherited from A361 is now read as entries of the interface-number
    // table, not as numbers, so it holds whether numbering starts at 0 or 1. Likewise the
    // inherited streaming pair is now read as interface indexes.
    r.endpointSearch = EndpointSearch::ByInterfaceNumbers;
    r.feedbackEndpoint = true;
    r.interfaceNumbers = true;
    // A frame is 2 x 2 = 4 bytes, so these are 47, 48 and 49 frames.
    r.acceptedInLengths[0] = 188;
    r.acceptedInLengths[1] = 192;
    r.acceptedInLengths[2] = 196;
    r.defaultOutLength[kFullSpeed] = 192;
    r.defaultOutLength[kHighSpeed] = 24;
    r.workerTimeoutSeconds = 5;
    r.savesParametersAfterStop = true;
    r.defeats2ChannelReposition = true;
    r.channelBufferBytes = 6264;
    r.packsFramesWhenEmpty = false;
    r.midiRingBytes = 1024;
    // With zero terms nothing is taken off the 149 path frames in the latency report, whatever the
    // client rate.
    r.latencyRateTerms[0] = 0;
    r.latencyRateTerms[1] = 0;
    r.latencyRateTerms[2] = 0;
    return r;
}

// As the A368 group, with smaller channel buffers and quiet Windows-audio output.
constexpr ModelRecord C581(USHORT id) {
    ModelRecord r = A368(id);
    r.modelClass = ModelClass::DeviceC581;
    r.outputLevel = kQuietOutputLevel;
    // Room for 294 frames of 4 bytes. Six packets of 49 frames at a 96000 Hz client rate can need
    // 589, so client frame counts must be bounded for this class.
    r.channelBufferBytes = 1176;
    return r;
}

// One line a class.
// clang-format off
constexpr ModelRecord kModels[] = {
    A361(0xA361),  A361(0xA362),  A361(0xA363),  A361(0xA364),  A361(0xA365),  A361(0xA366),
    G964E(0x964E), G964E(0x964F), G964E(0x9651),
    G9656(0x9656), G9656(0x9657), G9656(0xA374),
    G9646(0x9646), G9646(0x9648), G9646(0x9649), G9646(0x964A), G9646(0x9653),
    G9647(0x9647), G9647(0x964B),
    A368(0xA368),  A368(0xA369),  A368(0xA36A),  A368(0xA36B),  A368(0xA36C),  A368(0xA36D),
    A368(0xA36E),  A368(0xA36F),  A368(0xA370),
    C581(0xC581),  C581(0xC582),  C581(0xC583),  C581(0xC584),
};
// clang-format on
constexpr ULONG kModelCount = sizeof(kModels) / sizeof(kModels[0]);

// Indexed by the value of ModelClass, so the names must stay in the order of the enumerators.
constexpr const char* kClassNames[kModelClassCount] = {
    "DeviceA361", "Device964E", "Device9656", "Device9646",
    "Device9647", "DeviceA368", "DeviceC581",
};

} // namespace

// The first match wins, so a repeated id would hide the later record. The pointer refers to static
// storage and stays valid; nobody frees it.
const ModelRecord* FindModelRecord(USHORT productId) {
    for (const ModelRecord& record : kModels)
        if (record.productId == productId)
            return &record;
    return nullptr;
}

// count is written unconditionally and must not be null.
const ModelRecord* ModelRecords(ULONG* count) {
    *count = kModelCount;
    return kModels;
}

const char* ModelClassName(ModelClass modelClass) {
    const ULONG index = static_cast<ULONG>(modelClass);
    return index < kModelClassCount ? kClassNames[index] : "";
}
