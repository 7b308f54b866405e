// Speed and quality of the converter beside the peer resamplers, all in float,
// 48000 Hz -> 44100 Hz stereo in blocks of 480 frames. Prints one table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "StereoResampler.h"
#include "signal/Level.h"
#include "signal/SineFit.h"
#include "signal/TestSignal.h"

namespace srcbench {
namespace {

constexpr double kInputRate = 48000;
constexpr double kOutputRate = 44100;
constexpr size_t kBlockFrames = 480;
constexpr size_t kSignalFrames = 48000; // one second
// Outputs skipped before fitting: every engine's start-up delay and transient.
constexpr size_t kSkipFrames = 4096;

// Holds the same samples as separate channels and as interleaved pairs, so that no engine has to
// rearrange its input inside the timed loop.
struct StereoSignal {
    std::vector<float> left, right, interleaved;

    StereoBlock Block(size_t index) const {
        // The signal is exactly 100 blocks long, so the index can grow without end and a block
        // never runs past the last sample: index 99 starts at 47520, index 100 at 0 again. The
        // returned pointers refer to these vectors, so the signal must outlive the block.
        size_t first = (index * kBlockFrames) % kSignalFrames;
        return {left.data() + first, right.data() + first, interleaved.data() + 2 * first,
                kBlockFrames};
    }
};

StereoSignal MakeSignal(double leftHz, double rightHz) {
    std::vector<double> l = kxsignal::Sine(kSignalFrames, leftHz / kInputRate, 0.5);
    std::vector<double> r = kxsignal::Sine(kSignalFrames, rightHz / kInputRate, 0.5, -1.5707963);
    StereoSignal s;
    for (size_t n = 0; n < kSignalFrames; ++n) {
        s.left.push_back(static_cast<float>(l[n]));
        s.right.push_back(static_cast<float>(r[n]));
        s.interleaved.push_back(s.left.back());
        s.interleaved.push_back(s.right.back());
    }
    return s;
}

// Signal-to-noise ratios and gains in dB; a gain of 0 means the tone keeps its input amplitude.
struct Quality {
    double snr1k = 0, snr10k = 0, gain18k = 0, gain20k = 0;
};

// Sends one second of a tone through a newly created resampler, so nothing is left over from an
// earlier measurement, and fits a sine to the left output. Both channels carry the same tone.
kxsignal::SineFitResult MeasureTone(const Engine& engine, double frequencyHz) {
    auto resampler = engine.create(kInputRate, kOutputRate);
    StereoSignal tone = MakeSignal(frequencyHz, frequencyHz);
    std::vector<double> left;
    for (size_t b = 0; b < kSignalFrames / kBlockFrames; ++b) {
        resampler->Process(tone.Block(b));
        // The output has to be collected after each block, because the next Process call replaces
        // it.
        resampler->AppendLeft(left);
    }
    // An engine that could not be set up delivers nothing and gets a default result. The check
    // also keeps the start of the settled part inside the vector.
    if (left.size() <= kSkipFrames + 1024)
        return {};
    std::vector<double> settled(left.begin() + kSkipFrames, left.end());
    // The fit works on output samples, so the frequency is taken relative to the output rate: 1000
    // / 44100, about 0.0227 cycles per sample.
    return kxsignal::FitSine(settled, frequencyHz / kOutputRate);
}

Quality MeasureQuality(const Engine& engine) {
    Quality q;
    q.snr1k = MeasureTone(engine, 1000).snrDb;
    q.snr10k = MeasureTone(engine, 10000).snrDb;
    // Dividing by the input amplitude 0.5 turns the fitted amplitude into a gain.
    q.gain18k = kxsignal::AmplitudeToDb(MeasureTone(engine, 18000).amplitude / 0.5);
    q.gain20k = kxsignal::AmplitudeToDb(MeasureTone(engine, 20000).amplitude / 0.5);
    return q;
}

void RunEngine(benchmark::State& state, const Engine& engine) {
    // Built once and shared by all engines, outside the timed loop.
    static const StereoSignal signal = MakeSignal(1000, 10000);
    // One resampler serves all iterations of a run, so creation is not timed and its stream state
    // carries on from block to block.
    auto resampler = engine.create(kInputRate, kOutputRate);
    size_t block = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler->Process(signal.Block(block)));
        // Makes the compiler treat the output buffers as observed, so the writes into them can't
        // be dropped.
        benchmark::ClobberMemory();
        ++block;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlockFrames));
}

// Keeps the time per iteration of each benchmark (the median when repeated).
class TimeCollector : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                if (median || !_fromMedian[run.run_name.function_name]) {
                    // The value comes in the unit chosen at registration, which main sets to
                    // nanoseconds.
                    _nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
                    _fromMedian[run.run_name.function_name] = median;
                }
        }
    }
    // Nanoseconds per stereo input frame; negative when the engine did not run.
    double PerFrame(const std::string& name) const {
        auto it = _nanoseconds.find(name);
        // One iteration handles one block, so 4800 ns would give 10 ns per frame. An engine left
        // out by a benchmark filter has no entry.
        return it == _nanoseconds.end() ? -1.0 : it->second / kBlockFrames;
    }

  private:
    std::map<std::string, double> _nanoseconds;
    std::map<std::string, bool> _fromMedian;
};

std::vector<Engine> AllEngines() {
    // Our converter must stay first: PrintTable takes the front engine as the base of the time
    // ratio.
    std::vector<Engine> engines = {OurConverter()};
    for (auto* group : {&SamplerateEngines, &SpeexEngines, &SoxrEngines})
        for (Engine& e : (*group)())
            engines.push_back(std::move(e));
    return engines;
}

void PrintTable(const std::vector<Engine>& engines, const TimeCollector& times) {
    const double ours = times.PerFrame(engines.front().name);
    std::printf("\n48000 Hz -> 44100 Hz, stereo float, blocks of %zu frames; tones at -6 dBFS\n\n",
                kBlockFrames);
    std::printf("| %-34s | %10s | %12s | %9s | %9s | %8s | %8s |\n", "engine", "ns/frame",
                "time / ours", "SNR 1 kHz", "SNR 10kHz", "18 kHz", "20 kHz");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(),
                std::string(12, '-').c_str(), std::string(14, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str());
    for (const Engine& engine : engines) {
        // Quality is measured here, after all timing is done, and also for engines that were not
        // timed.
        Quality q = MeasureQuality(engine);
        double t = times.PerFrame(engine.name);
        char time[32] = "-", ratio[32] = "-";
        if (t >= 0)
            std::snprintf(time, sizeof time, "%.2f", t);
        // Without a time for our own converter there is no base, and the column keeps its dash.
        if (t >= 0 && ours > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", t / ours);
        std::printf("| %-34s | %10s | %12s | %6.1f dB | %6.1f dB | %5.2f dB | %5.2f dB |\n",
                    engine.name.c_str(), time, ratio, q.snr1k, q.snr10k, q.gain18k, q.gain20k);
    }
    std::printf("\nns/frame: time per stereo input frame; time / ours: above 1 is slower "
                "than ours.\nSNR: fitted tone against everything else; 18/20 kHz: gain of "
                "a tone there.\n");
}

} // namespace
} // namespace srcbench

int main(int argc, char** argv) {
    using namespace srcbench;
    // Takes the library's own options out of argv, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The registered lambdas keep references to these elements, so the vector must not change or
    // go away before the benchmarks have run.
    std::vector<Engine> engines = AllEngines();
    for (const Engine& engine : engines)
        benchmark::RegisterBenchmark(engine.name.c_str(), [&engine](benchmark::State& state) {
            RunEngine(state, engine);
        })->Unit(benchmark::kNanosecond);
    TimeCollector times;
    benchmark::RunSpecifiedBenchmarks(&times);
    PrintTable(engines, times);
    benchmark::Shutdown();
    return 0;
}
