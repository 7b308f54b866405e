// One resampling engine as the benchmark drives it: blocks of stereo float
// input in, output kept by the engine until the next block.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace srcbench {

// A block offered in both layouts; each engine reads the one it takes natively.
struct StereoBlock {
    const float* left;
    const float* right;
    const float* interleaved;
    size_t frames;
};

class StereoResampler {
  public:
    virtual ~StereoResampler() = default;
    // Converts one block; returns the output frames it produced.
    virtual size_t Process(const StereoBlock& block) = 0;
    // Appends the left-channel output of the last block.
    virtual void AppendLeft(std::vector<double>& out) const = 0;
};

using ResamplerFactory =
    std::function<std::unique_ptr<StereoResampler>(double inputRate, double outputRate)>;

struct Engine {
    std::string name;
    ResamplerFactory create;
};

// Room for the output of one block of up to kMaxBlockFrames input frames.
constexpr size_t kMaxBlockFrames = 4096;
size_t OutputCapacity(double inputRate, double outputRate);

Engine OurConverter();
std::vector<Engine> SamplerateEngines();
std::vector<Engine> SpeexEngines();
std::vector<Engine> SoxrEngines();

} // namespace srcbench
