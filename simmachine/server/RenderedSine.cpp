#include "RenderedSine.h"

#include <cmath>
#include <cstdio>
#include <span>

#include "signal/SineFit.h"

namespace kxserver {

std::vector<RenderedSineFit> FitRenderedSine(const std::vector<std::vector<int32_t>>& rendered,
                                             uint32_t rate, unsigned bits, double frequency) {
    const size_t startEdge = rate / 10;
    // The host's stop reaches the driver a while after its last buffer; until then the
    // driver plays what the ring held.
    const size_t endEdge = rate / 2;
    const size_t least = rate / 2;
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    std::vector<RenderedSineFit> fits;
    for (size_t c = 0; c < rendered.size(); ++c) {
        const std::vector<int32_t>& samples = rendered[c];
        RenderedSineFit fit;
        fit.channel = static_cast<unsigned>(c);
        size_t first = 0, end = samples.size();
        while (first < end && samples[first] == 0)
            ++first;
        while (end > first && samples[end - 1] == 0)
            --end;
        if (end - first > startEdge + endEdge) {
            first += startEdge;
            end -= endEdge;
        } else {
            end = first;
        }
        fit.frames = end - first;
        if (fit.frames >= least) {
            std::vector<double> x(fit.frames);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = samples[first + i] / fullScale;
            const kxsignal::SineFitResult r = kxsignal::FitSine(x, frequency / rate);
            fit.fitted = r.valid && std::isfinite(r.snrDb);
            fit.frequency = r.frequency * rate;
            fit.amplitude = r.amplitude;
            fit.snrDb = r.snrDb;
            auto window = [&](size_t at) {
                const kxsignal::SineFitResult w =
                    kxsignal::FitSine(std::span<const double>(x).subspan(at, rate), frequency / rate);
                fit.windowSnrDb.push_back(w.valid ? w.snrDb : 0.0);
            };
            size_t at = 0;
            for (; at + rate <= x.size(); at += rate / 2)
                window(at);
            // The last second, unless the last window ended there.
            if (x.size() >= rate && at - rate / 2 + rate < x.size())
                window(x.size() - rate);
        }
        fits.push_back(fit);
    }
    return fits;
}

std::string DescribeFit(const RenderedSineFit& fit) {
    char text[160];
    if (!fit.fitted)
        std::snprintf(text, sizeof(text), "channel %u frames %llu no fit", fit.channel,
                      static_cast<unsigned long long>(fit.frames));
    else
        std::snprintf(text, sizeof(text),
                      "channel %u frames %llu frequency %.3f amplitude %.5f snr %.1f", fit.channel,
                      static_cast<unsigned long long>(fit.frames), fit.frequency, fit.amplitude,
                      fit.snrDb);
    std::string line = text;
    for (size_t i = 0; i < fit.windowSnrDb.size(); ++i) {
        std::snprintf(text, sizeof(text), "%s%.1f", i == 0 ? " windows " : ",",
                      fit.windowSnrDb[i]);
        line += text;
    }
    return line;
}

} // namespace kxserver
