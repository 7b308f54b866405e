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
    return oneWay > 0 ? static_cast<uint64_t>(2.0f * oneWay) : 0;
}

RoundTrip MeasureRoundTrip(AsioSession& session, uint64_t delayFrames, double seconds,
                           std::string* error) {
    RoundTrip trip;
    const uint32_t buffer = session.Facts().bufferFrames;
    const uint32_t rate = session.Config().sampleRate;
    const uint64_t quarter = rate / 4;
    trip.impulseFrame = buffer == 0 ? quarter : (quarter + buffer - 1) / buffer * buffer;
    const int32_t level = static_cast<int32_t>(((int64_t(1) << (session.Config().bits - 1)) - 1) / 2);
    const uint64_t at = trip.impulseFrame;
    session.hostOutput = [at, level](uint32_t output, uint64_t first, std::vector<int32_t>& half) {
        if (output == 0 && at >= first && at < first + half.size())
            half[at - first] = level;
    };
    session.Usb().SetLoopback(true, delayFrames);
    if (!session.Start(error))
        return trip;
    size_t searched = 0;
    trip.found = session.RunUntil(seconds, [&] {
        const auto input = session.HostInput();
        if (input.empty())
            return false;
        const std::vector<int32_t>& samples = input[0];
        for (; searched < samples.size(); ++searched)
            if (std::abs(samples[searched]) > level / 2) {
                trip.returnFrame = searched;
                return true;
            }
        return false;
    });
    return trip;
}

} // namespace demo
