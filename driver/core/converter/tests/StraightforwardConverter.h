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
    uint32_t _phaseStep;
    float _fractionStep;
    int32_t _phase = 18;
    float _fraction = 1e-15f;
    uint64_t _position = 19; // of the newest window sample + 1, over the whole stream
    std::vector<float> _stream0;
    std::vector<float> _stream1;
};
