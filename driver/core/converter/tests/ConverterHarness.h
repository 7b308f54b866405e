// Drives converters with test signals and reads their output back as samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "converter/BlockedSampleRateConverter.h"
#include "converter/SampleRateConverter.h"
#include "signal/Pcm.h"

namespace srctest {

struct StereoPcm {
    std::vector<uint8_t> channel0;
    std::vector<uint8_t> channel1;
};

kxsignal::PcmEncoding EncodingOfBits(ULONG bits);
size_t FramesOf(const StereoPcm& pcm, ULONG bits);

StereoPcm Encode(const std::vector<double>& channel0, const std::vector<double>& channel1,
                 ULONG bits);

// A designed converter from the pool; fails the test when the design fails.
template <class Converter>
std::unique_ptr<Converter> MakeConverter(float inputRate, ULONG inputBits, float outputRate,
                                         ULONG outputBits) {
    std::unique_ptr<Converter> converter(new Converter);
    if (converter &&
        !converter->Design(SrcFormat{inputRate, inputBits}, SrcFormat{outputRate, outputBits}))
        converter.reset();
    return converter;
}

// Feeds the input in blocks whose sizes cycle through blockSizes and returns
// everything produced; each call gets room for every frame it may produce.
StereoPcm RunInBlocks(SampleRateConverter& converter, const StereoPcm& input, ULONG inputBits,
                      ULONG outputBits, const std::vector<size_t>& blockSizes);

// A -6 dBFS (amplitude 0.5) cosine of frequencyHz at inputRate on both channels,
// channel 1 a quarter period behind channel 0.
StereoPcm TestTone(double frequencyHz, double inputRate, size_t frames, ULONG bits);

} // namespace srctest
