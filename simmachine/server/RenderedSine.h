// Fits one sinusoid to each channel of what a device rendered: the leading and trailing
// zero samples trimmed (silence before the host's first buffer and after its stop), a
// further tenth of a second dropped at the start and half a second at the end, and one fit
// over all that remains, so that a dropout anywhere lowers the SNR; then one fit for each
// second of it, every half second and the last second (the fit's window weighs a second's
// edges little), which tells where.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxserver {

struct RenderedSineFit {
    unsigned channel = 0;
    uint64_t frames = 0;  // fitted after the trims
    bool fitted = false;  // false for under half a second or a failed fit
    double frequency = 0; // Hz
    double amplitude = 0; // of the full scale of the bit depth
    double snrDb = 0;
    std::vector<double> windowSnrDb; // of each second from every half second, in order
};

// rendered: samples per channel of bits bits at rate Hz; frequency: the nominal one in Hz,
// 0 < frequency < rate / 2.
std::vector<RenderedSineFit> FitRenderedSine(const std::vector<std::vector<int32_t>>& rendered,
                                             uint32_t rate, unsigned bits, double frequency);

// "channel C frames F frequency HZ amplitude A snr S", then " windows S1,S2,..." when a
// whole second was fitted; or "channel C frames F no fit".
std::string DescribeFit(const RenderedSineFit& fit);

} // namespace kxserver
