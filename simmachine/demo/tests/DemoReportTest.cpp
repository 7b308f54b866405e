// The demo's report: every line it promises, and an honest status.
#include <gtest/gtest.h>

#include "demo/DemoReport.h"

namespace {

// A successful result that the tests copy and then spoil in one respect, so a changed status can
// be traced to that change.
demo::DemoResult Flowing() {
    demo::DemoResult r;
    r.modelName = "DeviceA361";
    r.productId = 0xA361;
    r.highSpeed = true;
    // Filled by position, so these values depend on the order of the fields in SessionFacts. The
    // buffer of 128 frames agrees with the counts below: 48000 / 128 = 375 switches.
    r.facts = demo::SessionFacts{2, 2, 24, 48000, 24, 48000, 2, 128, 1};
    r.seconds = 1;
    r.counts.quanta = 4000;
    r.counts.switches = 375;
    r.counts.inputFrames = 48000;
    // Differs from the recorded count, so swapping the two directions in the report would show.
    r.counts.renderedFrames = 47990;
    r.counts.lateInterrupts = 1;
    r.reported = {true, 258, 395};
    r.roundTripMeasured = true;
    r.roundTripFrames = 650;
    r.deviceLoopFrames = 252;
    r.files.push_back({"out/device-received.wav", 2, 24, 48000, 47990});
    r.files.push_back({"out/host-recorded.wav", 2, 24, 48000, 48000});
    return r;
}

TEST(DemoReport, NamesModelFormatQuantaLatenciesAndFiles) {
    const std::string text = demo::FormatReport(Flowing());
    // Two figures are computed by the report: 258 + 395 = 653, and 650 + 128 = 778. The runs of
    // spaces check the 18-character label column.
    for (const char* part :
         {"DeviceA361, product id 0xA361, high speed", "2 in / 2 out, 24-bit at 48000 Hz",
          "48000 Hz, 24-bit, buffer 128 frames", "2 (host tick 1 ms)", "4000 quanta",
          "375 buffer switches", "host recorded 48000 frames, device received 47990 frames",
          "input 258 + output 395 = 653 frames",
          "round trip 650 frames (252 inside the device); 778 with the ASIO driver's one buffer "
          "more",
          "late interrupts   1 (very late 0)",
          "out/device-received.wav (2 ch, 24-bit, 48000 Hz, 47990 frames)", "out/host-recorded.wav",
          "status            ok"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(demo::StatusOf(Flowing()), demo::DemoStatus::Ok);
}

TEST(DemoReport, NoAudioAndFailuresAreNotOk) {
    demo::DemoResult silent = Flowing();
    // Only the input is silenced; the output still has 47990 frames, and that must not be enough
    // for Ok.
    silent.counts.inputFrames = 0;
    silent.roundTripMeasured = false;
    silent.roundTripNote = "the impulse did not come back within 1.5 s";
    EXPECT_EQ(demo::StatusOf(silent), demo::DemoStatus::NoAudio);
    const std::string text = demo::FormatReport(silent);
    EXPECT_NE(text.find("FAILED: no audio flowed (host recorded 0 frames"), std::string::npos)
        << text;
    EXPECT_NE(text.find("none: the impulse did not come back"), std::string::npos) << text;

    // Audio flows in this result, so the error alone has to make it Failed.
    demo::DemoResult failed = Flowing();
    failed.error = "the ASIO start failed: 0xC0000010";
    EXPECT_EQ(demo::StatusOf(failed), demo::DemoStatus::Failed);
    EXPECT_NE(demo::FormatReport(failed).find("FAILED: the ASIO start failed: 0xC0000010"),
              std::string::npos);
    // The error text stays empty here, which shows that violations by themselves fail the run.
    demo::DemoResult violated = Flowing();
    violated.verifierViolations = 2;
    EXPECT_EQ(demo::StatusOf(violated), demo::DemoStatus::Failed);
    EXPECT_NE(demo::FormatReport(violated).find("2 violations"), std::string::npos);
}

} // namespace
