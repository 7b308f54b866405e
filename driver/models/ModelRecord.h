// What differs between the device models: one const record per USB product id.
#pragma once

#include "kplat/KernelTypes.h"

// The model class that serves a product id.
enum class ModelClass : ULONG {
    DeviceA361,
    Device964E,
    Device9656,
    Device9646,
    Device9647,
    DeviceA368,
    DeviceC581,
};
inline constexpr ULONG kModelClassCount = 7;

// How the device's sample rate is read or set.
enum class SampleRateControl : ULONG {
    None,
    ClockSetAndRead, // audio class 2.0 clock source: read, range, set 48000 Hz
    ClockRead,       // audio class 2.0 clock source: read, range
    EndpointAtStart, // audio class 1.0 endpoint sampling frequency, at each stream start
};

// How the streaming interfaces get their alternate setting 1.
enum class StreamingSelection : ULONG {
    ByConfiguration,    // the configuration is selected again with both at setting 1
    ByInterfaceIndexes, // setting 1 on interface index A, then B
};

// How the endpoint search names its two interfaces.
enum class EndpointSearch : ULONG {
    ByInterfaceNumber,  // the numbers themselves
    ByInterfaceNumbers, // entries of the model's table of five interface numbers
};

// Indexes of the per-speed entries.
inline constexpr ULONG kFullSpeed = 0;
inline constexpr ULONG kHighSpeed = 1;

inline constexpr ULONG kMaxAcceptedInLengths = 3;
// Rate terms of the latency report: client rate below 48000, below 88200, else.
inline constexpr ULONG kLatencyRateBands = 3;

struct ModelRecord {
    USHORT productId;
    ModelClass modelClass;

    // Audio format on the bus.
    ULONG inputChannels;
    ULONG outputChannels;
    ULONG bitDepth;
    ULONG busBytesPerSample; // container; a 24-bit sample sits in the upper 3 of 4 bytes
    float deviceRate;        // Hz
    LONG packetsPerQuantum;  // configured and active default
    LONG outputLevel;        // default of every output channel level, 16.16 fixed-point dB

    // USB layout.
    SampleRateControl rateControl;
    UCHAR clockInterface; // of the clock source requests
    UCHAR clockId;
    UCHAR interfaceCount;         // interfaces of the configuration
    UCHAR midiOnlyInterfaceCount; // also accepted, audio then blocked; 0: none
    StreamingSelection streamingSelection;
    UCHAR streamingInterfaces[2]; // A then B (indexes; interface numbers by configuration)
    UCHAR streamingSetting;
    EndpointSearch endpointSearch;
    UCHAR searchInterfaces[2]; // numbers, or entries of the interface-number table
    UCHAR searchSetting;
    bool feedbackEndpoint; // the search keeps an IN endpoint of at most 4 bytes apart
    bool feedbackRequests; // eight extra isochronous IN requests for it
    bool interfaceNumbers; // a table of five interface numbers from interface index 0

    // Isochronous packets.
    USHORT acceptedInLengths[kMaxAcceptedInLengths]; // bytes; 0 ends the list
    ULONG defaultOutLength[2];                       // bytes, by speed
    ULONG packetLengthRingBytes[2];                  // by speed
    bool onePacketPerFrame;                          // one packet per 1-ms frame also at high speed
    ULONG idleTransfersFixed; // transfers in flight while idle; 0: the root's rule

    // Worker thread and stream start.
    ULONG workerTimeoutSeconds;
    bool savesParametersAfterStop;
    bool defeats2ChannelReposition;

    // Per-transfer processing.
    ULONG channelBufferBytes;  // per channel and buffer
    bool dashboardEntries;     // a driver dashboard entry per quantum
    bool packsFramesWhenEmpty; // a render quantum of 0 frames still packs 8

    // MIDI: the ring's size, 0 without MIDI.
    ULONG midiRingBytes;

    // ASIO latency report.
    ULONG latencyRateTerms[kLatencyRateBands]; // frames
    float latencyExtraFrames;                  // added to both latencies
};

// The record of a product id, or null for an id no model serves.
const ModelRecord* FindModelRecord(USHORT productId);
// Every record, in table order.
const ModelRecord* ModelRecords(ULONG* count);
// "DeviceA361" and so on.
const char* ModelClassName(ModelClass modelClass);

// Bytes of one frame on the bus, each way.
inline ULONG InputFrameBytes(const ModelRecord& record) {
    return record.inputChannels * record.busBytesPerSample;
}
inline ULONG OutputFrameBytes(const ModelRecord& record) {
    return record.outputChannels * record.busBytesPerSample;
}
inline ULONG StereoPairs(const ModelRecord& record) {
    return record.outputChannels / 2;
}
