// The demo's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModelRecord.h"
#include "simmachine/usb/VirtualAudioDevice.h"

namespace demo {

struct DemoOptions {
    const ModelRecord* model = nullptr; // null: the default 24-bit model
    double seconds = 3.0;
    int packetsPerQuantum = 0; // 0: as the buffer size or the model decides
    uint32_t bufferFrames = 0; // 0: the buffer of the packets per quantum
    std::string outputFolder = "demo-output";
    simm::CaptureSource capture = simm::CaptureSource::Sine;
    bool list = false;
    bool help = false;
};

inline constexpr uint16_t kDefaultProductId = 0xA361;
inline constexpr double kMaxSeconds = 600.0;

// False with *error set (naming the option) for an unknown option, a missing or bad
// value, and a buffer size whose packets per quantum differ from --ppq.
bool ParseDemoOptions(const std::vector<std::string>& arguments, DemoOptions* options,
                      std::string* error);

std::string DemoUsage();

} // namespace demo
