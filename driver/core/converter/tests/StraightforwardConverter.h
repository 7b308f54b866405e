// The converter's arithmetic written out plainly, one output at a time, over
// the whole input stream instead of block buffers: the four 36-tap sums with
// their offsets, then the interpolation between the two phases. The tests hold
// the optimised converter against it.
#pragma once

#include <cstdint>
#include <vector>

class StraightforwardConverter {
  public:
    // taps: the 1296 prototype taps; rates as given to the converter.
    StraightforwardConverter(const float* taps, float inputRate, float outputRate);

    // Appends one block of both channels and returns the output pairs it
    // produces (channel 0 and channel 1, before output encoding).
    void Push(const std::vector<float>& channel0, const std::vector<float>& channel1,
              std::vector<float>& out0, std::vector<float>& out1);

  private:
    std::vector<float> _taps;
    // The step inputRate x 36 / outputRate in whole units of 2^-17 Hz: the fraction
    // counts in units of 1 / _denominator of a phase.
    uint32_t _phaseStep;
    int64_t _fractionStep;
    int64_t _denominator;
    int32_t _phase = 18;
    int64_t _fraction = 0;
    uint64_t _position = 19; // of the newest window sample + 1, over the whole stream
    std::vector<float> _stream0;
    std::vector<float> _stream1;
};
