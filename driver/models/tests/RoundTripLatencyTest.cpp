// The round trip through the driver and a virtual device in loopback whose internal delay
// is the hardware terms of the model's latency report, beside the reported input plus
// output latency, for every model and packets per quantum. Prints the table.
//
// The host peer puts each output half into its ring at the switch that made it; the ASIO
// driver copies the half of the previous switch, one buffer later. With that buffer added,
// the round trip is the report's sum and one millisecond (the quantum being processed,
// which the expected output queue leaves out), and for the 16-bit models the delay of the
// converters' filter in both directions (their device samples and the 24-bit ASIO samples
// differ, so the converters filter even at the device's rate).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo/RoundTrip.h"

namespace {

constexpr int64_t kQuantumFrames = 48;    // one millisecond at 48000 Hz
constexpr int64_t kFilterFrames = 2 * 36; // at most the converters' taps, both directions

struct Row {
    std::string model;
    int ppq;
    uint32_t buffer;
    demo::ReportedLatency reported;
    uint64_t device;
    bool found;
    uint64_t measured;
};

std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

class RoundTripLatency : public ::testing::TestWithParam<uint16_t> {
  public:
    static void TearDownTestSuite() {
        if (Rows().empty())
            return;
        std::printf("\nmodel       ppq  buffer  reported in + out =   sum  in device  measured  "
                    "+buffer - sum\n");
        for (const Row& r : Rows()) {
            const long long sum = r.reported.input + r.reported.output;
            if (r.found)
                std::printf("%-10s  %3d  %6u  %6u + %4u = %5lld  %9llu  %8llu  %+13lld\n",
                            r.model.c_str(), r.ppq, r.buffer, r.reported.input, r.reported.output,
                            sum, static_cast<unsigned long long>(r.device),
                            static_cast<unsigned long long>(r.measured),
                            static_cast<long long>(r.measured + r.buffer) - sum);
            else
                std::printf("%-10s  %3d  %6u  %6u + %4u = %5lld  %9llu  not found\n",
                            r.model.c_str(), r.ppq, r.buffer, r.reported.input, r.reported.output,
                            sum, static_cast<unsigned long long>(r.device));
        }
        Rows().clear();
    }
};

TEST_P(RoundTripLatency, TheImpulseComesBackAfterTheReportedLatency) {
    const ModelRecord* record = FindModelRecord(GetParam());
    ASSERT_NE(record, nullptr);
    for (int ppq = 1; ppq <= 6; ++ppq) {
        demo::SessionConfig config;
        config.productId = record->productId;
        config.packetsPerQuantum = ppq;
        config.bufferFrames = 64u << (ppq - 1);
        config.capture = simm::CaptureSource::Silence;
        demo::AsioSession session(config);
        std::string error;
        ASSERT_TRUE(session.Begin(&error)) << error;
        const uint64_t device = demo::HardwareLoopFrames(*record, 48000.0f);
        const demo::RoundTrip trip = demo::MeasureRoundTrip(session, device, 1.5, &error);
        ASSERT_TRUE(error.empty()) << error;
        const demo::ReportedLatency reported = session.Latency();
        const int64_t beyond = static_cast<int64_t>(trip.Frames() + config.bufferFrames) -
                               int64_t(reported.input) - int64_t(reported.output);
        Rows().push_back({ModelClassName(record->modelClass), ppq, config.bufferFrames, reported,
                          device, trip.found, trip.found ? trip.Frames() : 0});
        EXPECT_TRUE(reported.valid) << "ppq " << ppq;
        EXPECT_TRUE(trip.found) << "ppq " << ppq;
        if (record->bitDepth == config.bits)
            EXPECT_EQ(beyond, kQuantumFrames) << "ppq " << ppq;
        else
            EXPECT_TRUE(beyond >= kQuantumFrames && beyond <= kQuantumFrames + kFilterFrames)
                << "ppq " << ppq << ": " << beyond;
        EXPECT_EQ(session.Facts().packetsPerQuantum, ppq);
        std::string stopped;
        EXPECT_TRUE(session.Stop(&stopped)) << stopped;
    }
}

std::string IdName(const ::testing::TestParamInfo<uint16_t>& info) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", info.param);
    return text;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, RoundTripLatency,
                         ::testing::Values(0xA361, 0x964E, 0x9656, 0x9646, 0x9647, 0xA368, 0xC581),
                         IdName);

} // namespace
