// The peer resamplers, each through its own streaming interface on
// interleaved stereo floats.
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include "StereoResampler.h"

namespace srcbench {

namespace {

// Common output side of the peers: the buffer holds two floats per frame, and the left channel
// sits at the even indices. Each Process sets _produced in frames, to 0 on failure, so AppendLeft
// never picks up output of an earlier block.
class InterleavedOutput : public StereoResampler {
  public:
    void AppendLeft(std::vector<double>& out) const override {
        for (size_t k = 0; k < _produced; ++k)
            out.push_back(_out[2 * k]);
    }

  protected:
    explicit InterleavedOutput(size_t capacity) : _capacity(capacity), _out(2 * capacity) {}
    size_t _capacity;
    std::vector<float> _out;
    size_t _produced = 0;
};

class SamplerateResampler : public InterleavedOutput {
  public:
    SamplerateResampler(int converterType, double inputRate, double outputRate)
        : InterleavedOutput(OutputCapacity(inputRate, outputRate)), _ratio(outputRate / inputRate) {
        int error = 0;
        _state = src_new(converterType, 2, &error);
    }
    ~SamplerateResampler() override {
        if (_state)
            src_delete(_state);
    }
    size_t Process(const StereoBlock& block) override {
        // Zero initialization leaves end_of_input at 0, which tells the library that more blocks
        // follow and keeps its filter state open.
        SRC_DATA data{};
        data.data_in = block.interleaved;
        data.input_frames = static_cast<long>(block.frames);
        data.data_out = _out.data();
        // Counted in frames, not floats; the buffer has twice as many elements.
        data.output_frames = static_cast<long>(_capacity);
        data.src_ratio = _ratio;
        // src_process returns 0 on success, and a state that was not created counts as a failed
        // block.
        _produced = _state && src_process(_state, &data) == 0 ? data.output_frames_gen : 0;
        return _produced;
    }

  private:
    SRC_STATE* _state = nullptr;
    double _ratio;
};

class SpeexResampler : public InterleavedOutput {
  public:
    SpeexResampler(int quality, double inputRate, double outputRate)
        : InterleavedOutput(OutputCapacity(inputRate, outputRate)) {
        int error = 0;
        // This interface takes whole-number rates, so a fractional part would be cut off.
        _state = speex_resampler_init(2, static_cast<spx_uint32_t>(inputRate),
                                      static_cast<spx_uint32_t>(outputRate), quality, &error);
        // Drops the zeros the filter's delay would put at the start of the output.
        if (_state)
            speex_resampler_skip_zeros(_state);
    }
    ~SpeexResampler() override {
        if (_state)
            speex_resampler_destroy(_state);
    }
    size_t Process(const StereoBlock& block) override {
        spx_uint32_t in = static_cast<spx_uint32_t>(block.frames);
        // Both counts work in two directions: they go in as available input and room per channel,
        // and come back as frames consumed and written.
        spx_uint32_t out = static_cast<spx_uint32_t>(_capacity);
        if (!_state ||
            speex_resampler_process_interleaved_float(_state, block.interleaved, &in, _out.data(),
                                                      &out) != RESAMPLER_ERR_SUCCESS)
            out = 0;
        _produced = out;
        return _produced;
    }

  private:
    SpeexResamplerState* _state = nullptr;
};

class SoxrResampler : public InterleavedOutput {
  public:
    SoxrResampler(unsigned long recipe, double inputRate, double outputRate)
        : InterleavedOutput(OutputCapacity(inputRate, outputRate)) {
        soxr_error_t error = nullptr;
        soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
        // The _I formats mean interleaved channels, in one buffer for input and one for output.
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // The null runtime specification selects the library's defaults.
        _state = soxr_create(inputRate, outputRate, 2, &error, &io, &quality, nullptr);
    }
    ~SoxrResampler() override {
        if (_state)
            soxr_delete(_state);
    }
    size_t Process(const StereoBlock& block) override {
        size_t used = 0, produced = 0;
        // A null return means success. Input is never passed as null, which would tell soxr that
        // the stream has ended.
        if (!_state || soxr_process(_state, block.interleaved, block.frames, &used, _out.data(),
                                    _capacity, &produced) != nullptr)
            produced = 0;
        _produced = produced;
        return _produced;
    }

  private:
    soxr_t _state = nullptr;
};

// Wraps a resampler class and its quality setting as an engine. The setting is captured by value,
// so the factory stays valid after this call and builds an independent resampler each time.
template <class R, class Arg> Engine Make(std::string name, Arg arg) {
    return {std::move(name), [arg](double in, double out) {
                return std::unique_ptr<StereoResampler>(new R(arg, in, out));
            }};
}

} // namespace

std::vector<Engine> SamplerateEngines() {
    // The braces turn the library's enumerator into an int, so that Arg is deduced as the type the
    // constructor takes.
    return {Make<SamplerateResampler>("libsamplerate SINC_FASTEST", int{SRC_SINC_FASTEST}),
            Make<SamplerateResampler>("libsamplerate SINC_MEDIUM_QUALITY",
                                      int{SRC_SINC_MEDIUM_QUALITY})};
}

std::vector<Engine> SpeexEngines() {
    return {Make<SpeexResampler>("speexdsp quality 3", 3),
            Make<SpeexResampler>("speexdsp quality 5", 5),
            Make<SpeexResampler>("speexdsp quality 10", 10)};
}

std::vector<Engine> SoxrEngines() {
    // The cast gives the recipe the constructor's parameter type before it is stored in the
    // factory.
    return {Make<SoxrResampler>("soxr low quality", (unsigned long)SOXR_LQ),
            Make<SoxrResampler>("soxr medium quality", (unsigned long)SOXR_MQ),
            Make<SoxrResampler>("soxr high quality", (unsigned long)SOXR_HQ)};
}

} // namespace srcbench
