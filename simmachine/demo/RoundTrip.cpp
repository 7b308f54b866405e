/*
 * Measures the loop delay by sending one impulse and searching the host's input for it. The output
 * callback and the loopback are set before the start, so they are in place from the first buffer.
 */
#include "demo/RoundTrip.h"

#include <cstdlib>

#include "AsioLatency.h"

namespace demo {
namespace {

constexpr float kPathFrames = 149.0f;

} // namespace

uint64_t HardwareLoopFrames(const ModelRecord& record, float clientRate) {
    const float oneWay = kPathFrames - static_cast<float>(LatencyRateTerm(record, clientRate)) +
                         record.latencyExtraFrames;
    // Converting a negative float to an unsigned integer is undefined, hence the 0. Doubling comes
    // before the cut: 100.5 frames one way give 201.
    return oneWay > 0 ? static_cast<uint64_t>(2.0f * oneWay) : 0;
}

RoundTrip MeasureRoundTrip(AsioSession& session, uint64_t delayFrames, double seconds,
                           std::string* error) {
    RoundTrip trip;
    const uint32_t buffer = session.Facts().bufferFrames;
    const uint32_t rate = session.Config().sampleRate;
    const uint64_t quarter = rate / 4;
    // Rounds up to a buffer start: at 48000 Hz with 128 frames, 12000 becomes 12032.
    trip.impulseFrame = buffer == 0 ? quarter : (quarter + buffer - 1) / buffer * buffer;
    const int32_t level =
        static_cast<int32_t>(((int64_t(1) << (session.Config().bits - 1)) - 1) / 2);
    const uint64_t at = trip.impulseFrame;
    // Captured by value, because the callback stays in the session after this function returns.
    session.hostOutput = [at, level](uint32_t output, uint64_t first, std::vector<int32_t>& half) {
        if (output == 0 && at >= first && at < first + half.size())
            half[at - first] = level;
    };
    session.Usb().SetLoopback(true, delayFrames);
    if (!session.Start(error))
        return trip;
    const uint32_t bytes = session.Config().bits / 8;
    // Kept outside the lambda, so each call resumes where the last one ended.
    size_t searched = 0; // samples of input 0 looked at
    trip.found = session.RunUntil(seconds, [&] {
        const auto& received = session.Host().received;
        if (received.empty())
            return false;
        const std::vector<uint8_t>& input = received[0];
        for (; (searched + 1) * bytes <= input.size(); ++searched) {
            uint32_t v = 0;
            for (uint32_t b = 0; b < bytes; ++b)
                v |= uint32_t(input[searched * bytes + b]) << (8 * b);
            // Shifting up and back extends the sign: 24-bit 0xFFFFFE becomes -2.
            const int32_t sample = static_cast<int32_t>(v << (32 - 8 * bytes)) >> (32 - 8 * bytes);
            if (std::abs(sample) > level / 2) {
                trip.returnFrame = searched;
                return true;
            }
        }
        return false;
    });
    return trip;
}

} // namespace demo
