// kx-demo: plugs a virtual device into a simulated machine running the driver, streams an
// ASIO host session through it and reports what happened.
//   exit 0 ok, 1 a step failed, 2 bad options, 3 it ran but no audio flowed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/DemoRun.h"
#include "demo/ModelChoice.h"
#include "ksim/Verifier.h"

namespace {

// The handler lambda captures nothing, so it counts here. The atomic keeps the count right even if
// violations come from several threads.
std::atomic<uint64_t> g_violations{0};

// Redraws one bar in place on a terminal; elsewhere it appends percentages to a single line, whose
// heading the static flag prints once.
void ShowProgress(double done) {
    static bool started = false;
    if (!started && !isatty(STDERR_FILENO))
        std::fprintf(stderr, "  streaming");
    started = true;
    // Adding a half rounds to the nearest percent: 0.375 gives 38. The bar then takes 38 / 5 = 7
    // of its 20 marks, chosen by the string precision.
    const int percent = static_cast<int>(done * 100.0 + 0.5);
    if (isatty(STDERR_FILENO)) {
        const int bars = percent / 5;
        std::fprintf(stderr, "\r  streaming [%-20.*s] %3d%%", bars, "####################",
                     percent);
        if (percent >= 100)
            std::fprintf(stderr, "\n");
    } else {
        std::fprintf(stderr, percent >= 100 ? " %d%%\n" : " %d%%", percent);
    }
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    demo::DemoOptions options;
    std::string error;
    if (!demo::ParseDemoOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "kx-demo: %s\n%s", error.c_str(), demo::DemoUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", demo::DemoUsage().c_str());
        return 0;
    }
    if (options.list) {
        std::printf("%s", demo::ModelList().c_str());
        return 0;
    }
    // Installed before RunDemo, so violations in both sessions are counted. The message begins
    // with a line break because a progress line may still be open.
    ksim::SimVerifier::SetHandler([](const ksim::SimViolation& v) {
        ++g_violations;
        std::fprintf(stderr, "\nkx-demo: verifier: %s: %s\n", ksim::SimCheckName(v.check),
                     v.message.c_str());
    });
    demo::DemoResult result = demo::RunDemo(options, ShowProgress);
    // RunDemo does not fill in this field; it must be set before the report and the exit code are
    // derived from it.
    result.verifierViolations = g_violations.load();
    std::printf("%s", demo::FormatReport(result).c_str());
    switch (demo::StatusOf(result)) {
    case demo::DemoStatus::Ok:
        return 0;
    case demo::DemoStatus::NoAudio:
        return 3;
    case demo::DemoStatus::Failed:
        return 1;
    }
    return 1;
}
