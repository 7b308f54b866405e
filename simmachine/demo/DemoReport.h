// What the demo found, and its short report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/AsioSession.h"

namespace demo {

struct WrittenFile {
    std::string path;
    uint32_t channels = 0, bits = 0, rate = 0;
    uint64_t frames = 0;
};

struct DemoResult {
    std::string modelName; // "DeviceA361"
    uint16_t productId = 0;
    bool highSpeed = false;
    SessionFacts facts;
    double seconds = 0;
    SessionCounts counts;
    ReportedLatency reported;
    bool roundTripMeasured = false;
    uint64_t roundTripFrames = 0;  // the host peer writes each output half at its switch
    uint64_t deviceLoopFrames = 0; // the loopback's delay inside the device
    std::string roundTripNote;     // why it was not measured
    std::vector<WrittenFile> files;
    uint64_t verifierViolations = 0;
    std::string error; // a step that failed
};

enum class DemoStatus { Ok, Failed, NoAudio };

// Ok when nothing failed, the host recorded input and the device received output.
DemoStatus StatusOf(const DemoResult& result);

std::string FormatReport(const DemoResult& result);

} // namespace demo
