/*
 * Keeps the whole history of both channels and a read point made of position, phase and fraction.
 * Push appends its block, then emits outputs for as long as the newest sample they need has
 * arrived. The read point carries over between calls, so the way the input is cut into blocks does
 * not change the output.
 */
#include "StraightforwardConverter.h"

namespace {
constexpr int kPhases = 36;
constexpr int kTaps = 36;
constexpr float kTiny = 1e-15f;
// Before the first input the work buffers hold kTiny; the first window of a
// fresh stream reaches 18 samples back.
constexpr uint64_t kPreHistory = 18;
} // namespace

StraightforwardConverter::StraightforwardConverter(const float* taps, float inputRate,
                                                   float outputRate)
    : _taps(taps, taps + kPhases * kTaps), _stream0(kPreHistory, kTiny),
      _stream1(kPreHistory, kTiny) {
    // Scaling by 2^17 makes every float rate from 64 up a whole number, so step and fraction are
    // exact integers and the phase cannot drift.
    const int64_t input = static_cast<int64_t>(static_cast<double>(inputRate) * 131072.0);
    const int64_t output = static_cast<int64_t>(static_cast<double>(outputRate) * 131072.0);
    _denominator = output;
    _phaseStep = static_cast<uint32_t>(input * 36 / output);
    _fractionStep = input * 36 % output;
}

void StraightforwardConverter::Push(const std::vector<float>& channel0,
                                    const std::vector<float>& channel1, std::vector<float>& out0,
                                    std::vector<float>& out1) {
    _stream0.insert(_stream0.end(), channel0.begin(), channel0.end());
    _stream1.insert(_stream1.end(), channel1.begin(), channel1.end());
    const uint64_t available = _stream0.size() - kPreHistory;
    // The first window has position 19 and starts at stream index 1; phase 35 reaches one further
    // back, to index 0.
    while (_position <= available) {
        // Oldest window sample, in stream indexes.
        const uint64_t i = _position + kPreHistory - 35 - 1;
        int p0 = _phase;
        int p1 = _phase + 1;
        uint64_t i1 = i;
        // The phase after 35 is phase 0 of the next tap row, so the window moves back one sample
        // to keep each tap on its sample.
        if (_phase == 35) {
            p1 = 0;
            i1 = i - 1;
        }
        float a0 = kTiny, b0 = kTiny, a1 = kTiny, b1 = kTiny;
        for (int j = 0; j < kTaps; ++j) {
            a0 += _taps[36 * j + p0] * _stream0[i + j] + kTiny;
            b0 += _taps[36 * j + p0] * _stream1[i + j] + kTiny;
            a1 += _taps[36 * j + p1] * _stream0[i1 + j] + kTiny;
            b1 += _taps[36 * j + p1] * _stream1[i1 + j] + kTiny;
        }
        const float fraction =
            static_cast<float>(static_cast<double>(_fraction) / static_cast<double>(_denominator));
        out0.push_back((1 - fraction) * a0 + fraction * a1);
        out1.push_back((1 - fraction) * b0 + fraction * b1);

        // The read point moves down through the phases, borrowing one when the fraction runs out.
        // For 48000 to 44100 the step is 39 + 9/49: phase 18 becomes 17 with fraction 40/49, then
        // -22, which wraps to 14 one input sample on.
        _fraction -= _fractionStep;
        if (_fraction < 0) {
            _phase -= 1;
            _fraction += _denominator;
        }
        _phase -= static_cast<int32_t>(_phaseStep);
        while (_phase < 0) {
            _phase += 36;
            _position += 1;
        }
    }
}
