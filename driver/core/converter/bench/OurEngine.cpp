/*
 * Puts the driver's converter behind the benchmark's resampler interface, with 32-bit float on
 * both sides, and supplies the output capacity used by every engine. A converter that can't be
 * created or designed is dropped at construction; Process then reports 0 frames.
 */
#include <cmath>

#include "StereoResampler.h"
#include "converter/SampleRateConverter.h"

namespace srcbench {

size_t OutputCapacity(double inputRate, double outputRate) {
    // Rounded up, with 64 frames to spare for engines whose output per block varies. At 48000 to
    // 44100 Hz, 480 input frames would need 441 + 64 = 505.
    return static_cast<size_t>(std::ceil(kMaxBlockFrames * outputRate / inputRate)) + 64;
}

namespace {

class OurResampler : public StereoResampler {
  public:
    // The vectors are sized from _capacity, so it has to stay declared before them: members are
    // initialized in declaration order.
    OurResampler(double inputRate, double outputRate)
        : _converter(new SampleRateConverter), _capacity(OutputCapacity(inputRate, outputRate)),
          _left(_capacity), _right(_capacity) {
        if (!_converter || !_converter->Design(SrcFormat{static_cast<float>(inputRate), 32},
                                               SrcFormat{static_cast<float>(outputRate), 32}))
            _converter.reset();
    }

    size_t Process(const StereoBlock& block) override {
        ULONG produced = 0;
        if (_converter)
            _converter->Process(block.left, block.right, static_cast<ULONG>(block.frames),
                                _left.data(), _right.data(), static_cast<ULONG>(_capacity),
                                &produced);
        _produced = produced;
        return produced;
    }

    void AppendLeft(std::vector<double>& out) const override {
        // Only the frames of the last block are valid; the rest of the buffer is unused or older
        // output.
        out.insert(out.end(), _left.begin(), _left.begin() + static_cast<long>(_produced));
    }

  private:
    std::unique_ptr<SampleRateConverter> _converter;
    size_t _capacity;
    std::vector<float> _left;
    std::vector<float> _right;
    size_t _produced = 0;
};

} // namespace

Engine OurConverter() {
    return {"ours (36-phase polyphase)", [](double in, double out) {
                return std::unique_ptr<StereoResampler>(new OurResampler(in, out));
            }};
}

} // namespace srcbench
