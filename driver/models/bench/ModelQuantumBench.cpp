// Each model's processing of one quantum (its ProcessTransfer on a pair of the benchmark's
// own, at DISPATCH_LEVEL) with the ASIO client at 48000/24 and the AVStream client at
// 44100/16 running, the ASIO host ticking between quanta (not timed). Reported per quantum,
// as a fraction of the quantum's duration, and as a ratio to copying the quantum's IN and
// OUT bytes once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "QuantumPair.h"
#include "demo/AsioSession.h"
#include "device/UsbDeviceRoot.h"
#include "kplat/Kmdf.h"
#include "ksim/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;

double Nanos(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// Packets of one 1-ms frame on the bus for the layout.
ULONG PacketsPerMs(const simm::DeviceLayout& l) {
    if (!l.highSpeed)
        return 1;
    const unsigned interval = l.in.interval < 1 ? 1 : (l.in.interval > 4 ? 4 : l.in.interval);
    return 8u >> (interval - 1);
}

void ModelQuantum(benchmark::State& state, uint16_t productId, int packetsPerQuantum) {
    demo::SessionConfig config;
    config.productId = productId;
    config.packetsPerQuantum = packetsPerQuantum;
    config.bufferFrames = 64u << (config.packetsPerQuantum - 1);
    config.avStreamRate = 44100;
    config.avStreamBits = 16;
    demo::AsioSession session(config);
    std::string error;
    if (!session.Begin(&error) || !session.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    session.Run(0.25);
    ksim::SimClock::WaitForIdle();
    if (session.HostInputFrames() == 0) {
        state.SkipWithError("no audio reaches the host from this model's device");
        return;
    }
    UsbDeviceRoot* model = session.Driver();
    QuantumPair quantum(model->Stream().pairs[0], session.Usb(),
                        PacketsPerMs(session.Usb().Layout()) * config.packetsPerQuantum);
    const ULONG copyBytes = quantum.InBytes() + quantum.OutBytes();
    std::vector<uint8_t> source(copyBytes, 0x5A), target(copyBytes);

    double processNanos = 0, copyNanos = 0;
    int64_t quanta = 0;
    for (auto _ : state) {
        KIRQL old;
        const auto start = Clock::now();
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        model->ProcessTransfer(quantum.Pair(), false);
        KeLowerIrql(old);
        const auto processed = Clock::now();
        std::memcpy(target.data(), source.data(), copyBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        const auto copied = Clock::now();
        processNanos += Nanos(start, processed);
        copyNanos += Nanos(processed, copied);
        ++quanta;
        state.SetIterationTime(Nanos(start, processed) * 1e-9);
        session.Host().Tick();
    }
    const double perQuantum = processNanos / double(quanta);
    state.counters["ns_per_quantum"] = perQuantum;
    state.counters["fraction_of_quantum"] = perQuantum / (1e6 * config.packetsPerQuantum);
    state.counters["copy_ns"] = copyNanos / double(quanta);
    state.counters["ratio_to_copy"] = processNanos / copyNanos;
    state.counters["bytes"] = copyBytes;
    session.Stop(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    for (uint16_t id : {0xA361, 0x964E, 0x9656, 0x9646, 0x9647, 0xA368, 0xC581})
        for (int ppq : {1, 6}) {
            char name[48];
            std::snprintf(name, sizeof name, "ModelQuantum/%04X/ppq:%d", id, ppq);
            benchmark::RegisterBenchmark(name, ModelQuantum, id, ppq)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
