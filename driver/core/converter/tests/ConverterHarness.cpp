/*
 * Turns signals held as doubles into the byte buffers the converters take, and runs such buffers
 * through a converter block by block. The bit count chooses the encoding in one place, and the
 * byte offsets and frame counts follow from it. Callers must pass the bit counts the converter was
 * designed with, or the buffers are misread.
 */
#include "ConverterHarness.h"

#include <algorithm>
#include <cmath>

#include "signal/TestSignal.h"

namespace srctest {

// 32 bits means float here, not integer; so does a value other than 16 or 24.
kxsignal::PcmEncoding EncodingOfBits(ULONG bits) {
    switch (bits) {
    case 16:
        return kxsignal::PcmEncoding::Int16;
    case 24:
        return kxsignal::PcmEncoding::Int24Packed;
    default:
        return kxsignal::PcmEncoding::Float32;
    }
}

// Counts channel 0 alone, so channel 1 must hold at least as many frames when both are fed to a
// converter.
size_t FramesOf(const StereoPcm& pcm, ULONG bits) {
    return pcm.channel0.size() / kxsignal::BytesPerSample(EncodingOfBits(bits));
}

StereoPcm Encode(const std::vector<double>& channel0, const std::vector<double>& channel1,
                 ULONG bits) {
    return {kxsignal::EncodePcm(channel0, EncodingOfBits(bits)),
            kxsignal::EncodePcm(channel1, EncodingOfBits(bits))};
}

// blockSizes must not be empty and needs a nonzero entry, or the loop cannot advance. The last
// block is cut to what remains.
StereoPcm RunInBlocks(SampleRateConverter& converter, const StereoPcm& input, ULONG inputBits,
                      ULONG outputBits, const std::vector<size_t>& blockSizes) {
    const size_t inBytes = kxsignal::BytesPerSample(EncodingOfBits(inputBits));
    const size_t outBytes = kxsignal::BytesPerSample(EncodingOfBits(outputBits));
    const size_t total = FramesOf(input, inputBits);
    const double ratio = converter.OutputRate() / converter.InputRate();
    StereoPcm out;
    size_t done = 0;
    for (size_t call = 0; done < total; ++call) {
        size_t frames = std::min(blockSizes[call % blockSizes.size()], total - done);
        // At 48000 to 96000, 480 frames get 960 + 2 = 962 frames of room, so rounding and carried
        // phase cause no drops.
        ULONG capacity = static_cast<ULONG>(std::ceil(frames * ratio)) + 2;
        std::vector<uint8_t> out0(capacity * outBytes), out1(capacity * outBytes);
        ULONG produced = 0;
        converter.Process(input.channel0.data() + done * inBytes,
                          input.channel1.data() + done * inBytes, static_cast<ULONG>(frames),
                          out0.data(), out1.data(), capacity, &produced);
        out.channel0.insert(out.channel0.end(), out0.begin(), out0.begin() + produced * outBytes);
        out.channel1.insert(out.channel1.end(), out1.begin(), out1.begin() + produced * outBytes);
        done += frames;
    }
    return out;
}

StereoPcm TestTone(double frequencyHz, double inputRate, size_t frames, ULONG bits) {
    // A quarter period in radians, pi / 2.
    constexpr double kQuarter = 1.5707963267948966;
    double f = kxsignal::Normalised(frequencyHz, inputRate);
    return Encode(kxsignal::Sine(frames, f, 0.5), kxsignal::Sine(frames, f, 0.5, -kQuarter), bits);
}

} // namespace srctest
