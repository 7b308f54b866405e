// MIDI bytes per second through the packer (render requests to event packets)
// and through the parser plus the SysEx assembler (transfers to messages), on
// a mixed stream and on SysEx only. Each is reported as a multiple of the
// 31.25 kbit/s MIDI wire (3125 bytes/s) and of full-speed bulk (19 packets of
// 64 bytes per 1 ms frame, carrying 3 MIDI bytes per 4-byte event packet).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "midi/MidiInParse.h"
#include "midi/MidiOutPacker.h"
#include "midi/MidiStreams.h"
#include "midi/SysexAssembler.h"
#include "rings/MidiRingBuffer.h"

namespace {

using kxmidi::Bytes;

constexpr double kWireBytesPerSecond = 31250.0 / 10.0; // 10 bits a byte on the wire
constexpr double kBulkMidiBytesPerSecond = 19.0 * 64.0 * 1000.0 * 3.0 / 4.0;

struct Workload {
    std::vector<Bytes> requests; // render requests
    Bytes wire;                  // their event packets
    size_t midiBytes = 0;
};

Workload MakeWorkload(size_t maxSysex) {
    std::mt19937 rng(1234);
    Workload w;
    for (const Bytes& m : kxmidi::RandomMessages(rng, 20000, maxSysex)) {
        if (maxSysex == 0 || m[0] == 0xF0 || maxSysex < 1000) {
            w.requests.push_back(m);
            w.midiBytes += m.size();
        }
    }
    MidiOutPacker packer;
    packer.Create();
    for (const Bytes& r : w.requests) {
        Bytes packets(packer.PacketBound(static_cast<uint32_t>(r.size())));
        const MidiOutPackResult p = packer.Pack(r.data(), static_cast<uint32_t>(r.size()),
                                                packets.data(), static_cast<uint32_t>(packets.size()));
        w.wire.insert(w.wire.end(), packets.begin(), packets.begin() + p.packetBytes);
    }
    return w;
}

using Clock = std::chrono::steady_clock;

// Throughput as plain ratios to the two baselines (x_wire, x_fs_bulk).
void Report(benchmark::State& state, size_t midiBytesPerIteration, Clock::duration elapsed) {
    const double bytes = static_cast<double>(midiBytesPerIteration) * state.iterations();
    const double perSecond = bytes / std::chrono::duration<double>(elapsed).count();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["x_wire"] = perSecond / kWireBytesPerSecond;
    state.counters["x_fs_bulk"] = perSecond / kBulkMidiBytesPerSecond;
}

// range(0): longest SysEx of the stream; short messages are mixed in below 1000.
void BM_Pack(benchmark::State& state) {
    const Workload w = MakeWorkload(static_cast<size_t>(state.range(0)));
    MidiOutPacker packer;
    packer.Create();
    Bytes packets(1 << 16);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (const Bytes& r : w.requests) {
            const MidiOutPackResult p = packer.Pack(r.data(), static_cast<uint32_t>(r.size()),
                                                    packets.data(),
                                                    static_cast<uint32_t>(packets.size()));
            benchmark::DoNotOptimize(p.packetBytes);
        }
    }
    Report(state, w.midiBytes, Clock::now() - start);
}

void BM_ParseAndAssemble(benchmark::State& state) {
    const Workload w = MakeWorkload(static_cast<size_t>(state.range(0)));
    MidiRingBuffer ring;
    ring.Create(2048);
    SysexAssembler sysex;
    sysex.Create(32768, 16384);
    Bytes message(16384);
    uint8_t packet[4];
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (size_t at = 0; at < w.wire.size(); at += 64) { // one 64-byte transfer at a time
            const size_t n = w.wire.size() - at < 64 ? w.wire.size() - at : 64;
            MidiInParse(w.wire.data() + at, static_cast<uint32_t>(n), ring, sysex);
            while (ring.ReadPacket(packet)) {
                benchmark::DoNotOptimize(packet[1]);
            }
            while (sysex.TakeMessage(message.data(), 16384) != 0) {
                benchmark::DoNotOptimize(message[0]);
            }
        }
    }
    Report(state, w.midiBytes, Clock::now() - start);
}

BENCHMARK(BM_Pack)->Arg(300)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndAssemble)->Arg(300)->Arg(16384)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
