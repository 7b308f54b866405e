// The engine's own cost per completed transfer pair with nothing plugged in (silence), as a
// fraction of the quantum's duration, beside the whole simulated bus per pair in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "entry/EntryCallbacks.h"
#include "streaming/tests/support/StreamingFixture.h"

namespace {

// Both totals are plain sums that order no other data, so relaxed additions are enough.
std::atomic<int64_t> g_engineNanos{0};
std::atomic<int64_t> g_pairs{0};

// The test model's bring-up and streaming steps; no processing, and the engine timed.
class BenchModel : public StreamTestModel {
  public:
    using StreamTestModel::StreamTestModel;
    // Called once per processed quantum, which makes g_pairs the divisor for the per-pair figures.
    // The exchange moves the state only from starting to streaming, so a stream already being
    // stopped is not revived.
    NTSTATUS ProcessTransfer(TransferPair* pair, bool error) override {
        InterlockedCompareExchange(&streamState, kStreamStreaming, kStreamStarting);
        g_pairs.fetch_add(1, std::memory_order_relaxed);
        return STATUS_SUCCESS;
    }
    // Times the whole base call, including any quanta it processes and resubmits. Both completions
    // of a pair add their time, so dividing by g_pairs gives the cost of the two together.
    void OnTransferComplete(WDFREQUEST request, PWDF_REQUEST_COMPLETION_PARAMS parameters,
                            TransferPair* pair) override {
        const auto start = std::chrono::steady_clock::now();
        StreamTestModel::OnTransferComplete(request, parameters, pair);
        g_engineNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count(),
                                std::memory_order_relaxed);
    }
};

UsbDeviceRoot* ConstructBenchModel(WDFDEVICE device, USHORT) {
    return new BenchModel(device);
}

void BM_EnginePerPair(benchmark::State& state) {
    const auto group = static_cast<simm::DeviceGroup>(state.range(0));
    const LONG ppq = static_cast<LONG>(state.range(1));
    // Installed before the device is plugged in, since the cast to BenchModel below relies on the
    // model having been built by this function. The default constructor is put back at the end for
    // later users.
    StreamModelConstruction() = ConstructBenchModel;
    auto usb = simm::VirtualAudioDevice::ForGroup(group);
    StreamTestModel::NextLayout() = TestLayoutFor(usb->Layout());
    simm::Machine machine;
    if (machine.LoadDriver(DriverEntry) != STATUS_SUCCESS) {
        state.SkipWithError("driver load failed");
        return;
    }
    auto device = machine.PlugIn(usb);
    auto* model = static_cast<BenchModel*>(GetDeviceContext(device->Node().Handle())->device);
    model->SetPacketsPerQuantum(ppq);
    model->BeginStreaming();
    // Cleared after BeginStreaming, so work finished during the start is left out of the totals.
    g_engineNanos = 0;
    g_pairs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A quantum lasts ppq milliseconds, so the step grows with it: ppq 6 advances 600 ms. Each
        // iteration thus covers the same number of quanta for every argument pair.
        ksim::SimClock::AdvanceMs(ppq * 100); // 100 quanta
        ksim::SimClock::WaitForIdle();
    }
    // Read before EndStreaming, so that stopping and removal do not count as bus time.
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double pairs = static_cast<double>(g_pairs.load());
    // The quantum in nanoseconds: ppq 6 gives 6,000,000, so an engine cost of 12,000 ns per pair
    // would be reported as a fraction of 0.002.
    const double quantumNanos = 1e6 * ppq;
    state.counters["engine_ns_per_pair"] = g_engineNanos.load() / pairs;
    state.counters["engine_fraction_of_quantum"] = g_engineNanos.load() / pairs / quantumNanos;
    state.counters["bus_and_engine_ns_per_pair"] = wall / pairs;
    state.counters["engine_share_of_simulated_bus"] = g_engineNanos.load() / wall;
    // Teardown runs in the reverse order of the setup: stream, device, then driver.
    model->EndStreaming();
    device->Remove();
    machine.UnloadDriver();
    StreamModelConstruction() = ConstructStreamTestModel;
}

BENCHMARK(BM_EnginePerPair)
    ->ArgNames({"group", "ppq"})
    ->Args({0, 1})
    ->Args({0, 6})
    ->Args({1, 2})
    ->Args({3, 1})
    ->Args({5, 1})
    ->Args({5, 6})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
