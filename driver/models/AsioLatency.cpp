/*
 * Adds up the two latencies in client-rate frames from a model's record and the stream's current
 * numbers. Both share the scaled path, 149 device frames less the term of the rate's band; input
 * then adds the buffer, output the silence and the queued transfers. The sums stay in float, so
 * fractions are dropped only once, at the end.
 */
#include "AsioLatency.h"

namespace {

constexpr float kPathFrames = 149.0f;
constexpr float kLowBand = 48000.0f;
constexpr float kMiddleBand = 88200.0f;

ULONG Truncate(float frames) {
    // Converting a negative float to an unsigned type is undefined, so a sum at or below zero must
    // become 0 before the cast.
    return frames > 0.0f ? static_cast<ULONG>(frames) : 0;
}

} // namespace

ULONG LatencyRateTerm(const ModelRecord& record, float clientRate) {
    if (clientRate < kLowBand)
        return record.latencyRateTerms[0];
    if (clientRate < kMiddleBand)
        return record.latencyRateTerms[1];
    return record.latencyRateTerms[2];
}

float ScaleToClientRate(float frames, float clientRate, float deviceRate) {
    return frames * clientRate / deviceRate;
}

AsioLatencies ComputeAsioLatencies(const ModelRecord& record, const AsioLatencyInputs& inputs) {
    const float rate = inputs.clientRate;
    const float term = static_cast<float>(LatencyRateTerm(record, rate));
    const float path = ScaleToClientRate(kPathFrames, rate, record.deviceRate) -
                       ScaleToClientRate(term, rate, record.deviceRate);
    // A packet per quantum counts as 1 ms: 44100 Hz with 3 transfers of 2 packets gives 44.1 x 6 =
    // 264.6 frames.
    const float queued = rate / 1000.0f * static_cast<float>(inputs.transfers) *
                         static_cast<float>(inputs.packetsPerQuantum);
    const float input = path + static_cast<float>(inputs.bufferFrames) + record.latencyExtraFrames;
    const float output =
        path + static_cast<float>(inputs.silenceHead) + queued + record.latencyExtraFrames;
    return AsioLatencies{Truncate(input), Truncate(output)};
}
