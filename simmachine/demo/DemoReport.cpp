/*
 * Turns a finished DemoResult into a verdict and a text report. FormatReport builds the text row
 * by row: Format makes the value as printf would, and Line puts the padded label before it.
 * StatusOf ranks the outcome, and the report's last row is chosen by it, so the text agrees with
 * other callers of StatusOf. Neither function changes the result, so its fields must be filled in
 * before they are called.
 */
#include "demo/DemoReport.h"

#include <cstdarg>
#include <cstdio>

namespace demo {
namespace {

// Pads the label to 18 characters after a two-space indent, so the values line up in column 21. An
// empty label gives a continuation row.
std::string Line(const char* label, const std::string& text) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-18s", label);
    return head + text + "\n";
}

// The attribute lets the compiler check the arguments against the format string; the 64-bit counts
// are cast below because uint64_t need not be the type that %llu expects.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Writes at most 255 characters and a terminator; longer text is cut there.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

DemoStatus StatusOf(const DemoResult& r) {
    // Tested before the frame counts, so a run with both an error and no audio is Failed, not
    // NoAudio.
    if (!r.error.empty() || r.verifierViolations != 0)
        return DemoStatus::Failed;
    // One silent direction is enough: 48000 frames recorded but 0 received is still NoAudio.
    if (r.counts.inputFrames == 0 || r.counts.renderedFrames == 0)
        return DemoStatus::NoAudio;
    return DemoStatus::Ok;
}

std::string FormatReport(const DemoResult& r) {
    const SessionFacts& f = r.facts;
    const SessionCounts& c = r.counts;
    std::string out = "kx demo: an ASIO host session through the driver on a simulated machine\n";
    out += Line("model", Format("%s, product id 0x%04X, %s speed", r.modelName.c_str(), r.productId,
                                r.highSpeed ? "high" : "full"));
    out += Line("device format", Format("%u in / %u out, %u-bit at %.0f Hz", f.captureChannels,
                                        f.renderChannels, f.deviceBits, f.deviceRate));
    out += Line("ASIO format",
                Format("%u Hz, %u-bit, buffer %u frames", f.asioRate, f.asioBits, f.bufferFrames));
    out += Line("packets/quantum", Format("%d (host tick %u ms)", f.packetsPerQuantum, f.tickMs));
    // Zero is the field's initial value, not a computed one, so the exact comparison is reliable.
    if (r.seconds == 0)
        out += Line("run", "none");
    else
        out += Line("run", Format("%.2f simulated s: %llu quanta, %u buffer switches", r.seconds,
                                  static_cast<unsigned long long>(c.quanta), c.switches));
    out += Line("audio", Format("host recorded %llu frames, device received %llu frames",
                                static_cast<unsigned long long>(c.inputFrames),
                                static_cast<unsigned long long>(c.renderedFrames)));
    if (r.reported.valid)
        out += Line("latency reported",
                    Format("input %u + output %u = %u frames", r.reported.input, r.reported.output,
                           r.reported.input + r.reported.output));
    else
        out += Line("latency reported", "none (the latency request failed)");
    // The last figure adds one buffer to the measured trip: 650 frames with a 128-frame buffer
    // give 778.
    if (r.roundTripMeasured)
        out += Line("latency measured",
                    Format("round trip %llu frames (%llu inside the device); %llu with the ASIO "
                           "driver's one buffer more",
                           static_cast<unsigned long long>(r.roundTripFrames),
                           static_cast<unsigned long long>(r.deviceLoopFrames),
                           static_cast<unsigned long long>(r.roundTripFrames + f.bufferFrames)));
    else
        out += Line("latency measured", "none: " + r.roundTripNote);
    out += Line("late interrupts",
                Format("%u (very late %u)", c.lateInterrupts, c.veryLateInterrupts));
    out += Line("verifier", r.verifierViolations == 0
                                ? std::string("no violations")
                                : Format("%llu violations (see above)",
                                         static_cast<unsigned long long>(r.verifierViolations)));
    // Only the first file carries the label; the rows after it leave that column blank.
    for (size_t i = 0; i < r.files.size(); ++i) {
        const WrittenFile& w = r.files[i];
        out += Line(i == 0 ? "files" : "",
                    Format("%s (%u ch, %u-bit, %u Hz, %llu frames)", w.path.c_str(), w.channels,
                           w.bits, w.rate, static_cast<unsigned long long>(w.frames)));
    }
    switch (StatusOf(r)) {
    case DemoStatus::Ok:
        out += Line("status", "ok");
        break;
    case DemoStatus::NoAudio:
        out += Line("status", "FAILED: no audio flowed (host recorded " +
                                  std::to_string(c.inputFrames) + " frames, device received " +
                                  std::to_string(c.renderedFrames) + ")");
        break;
    case DemoStatus::Failed:
        // A step's error text wins over the verifier's; the violation count still stands in its
        // own row above.
        out += Line("status",
                    "FAILED: " + (r.error.empty() ? std::string("verifier violations") : r.error));
        break;
    }
    return out;
}

} // namespace demo
