// A small ASIO host: finds a driver the way audio applications do (the
// subkeys of HKLM\SOFTWARE\ASIO, their "CLSID", CoCreateInstance), plays a
// sine on every output, records every input, and prints a report.
//   kx_asio_test_host [--driver NAME] [--seconds S] [--frames N] [--rate R]
//                     [--frequency F] [--wav FILE] [--no-timeinfo] [--pause S]
//                     [--restart] [--end-midstream]
// --pause: waits S seconds between createBuffers and start. --restart: stops halfway
// through and starts again (the first switch after each start carries no input).
// --end-midstream: the process ends itself while streaming, with nothing stopped or
// released. Exits 0 when the session ran: init, buffers, start, switches, stop, dispose.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <asio/IAsio.h>

namespace {

constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

struct Options {
    std::wstring driver;
    double seconds = 2;
    int32_t frames = 0; // 0: the driver's preferred size
    double rate = 48000;
    double frequency = 1000;
    std::string wav;
    bool timeInfo = true;
    double pause = 0;
    bool restart = false;
    bool endMidstream = false;
};

struct Session {
    ASIOBufferInfo infos[2 * kChannels] = {};
    int32_t frames = 0;
    ASIOSampleType type = 0;
    uint32_t sampleBytes = 0;
    double rate = 48000;
    double frequency = 1000;
    double phase = 0;
    bool timeInfo = true;
    std::atomic<uint32_t> switches{0};
    std::atomic<uint32_t> missed{0};
    std::atomic<uint32_t> resets{0};
    std::atomic<uint32_t> latencyChanges{0};
    std::atomic<uint32_t> rateChanges{0};
    std::atomic<uint32_t> missedLate{0}; // missed after the first second
    std::atomic<double> changedRate{0};
    bool startSwitch = true; // the next switch is the first of a start
    uint64_t firstSecondSwitches = 0;
    int32_t lastHalf = -1;
    uint64_t frequencyTicks = 1;
    uint64_t lastTick = 0;
    std::vector<double> intervalsMs;
    std::vector<uint8_t> recorded; // interleaved input frames
};

Session g_session;

void FillOutputs(int32_t half) {
    Session& s = g_session;
    const double step = 2 * kPi * s.frequency / s.rate;
    const double scale = s.sampleBytes == 2 ? 32767.0 : s.sampleBytes == 3 ? 8388607.0 : 2147483647.0;
    for (int32_t f = 0; f < s.frames; ++f) {
        const int32_t value = static_cast<int32_t>(std::lround(0.5 * scale * std::sin(s.phase)));
        s.phase = std::fmod(s.phase + step, 2 * kPi);
        for (int c = 0; c < kChannels; ++c) {
            auto* out = static_cast<uint8_t*>(s.infos[kChannels + c].buffers[half]);
            if (s.type == 19) { // 32-bit float
                const float sample = static_cast<float>(value / scale);
                std::memcpy(out + f * 4, &sample, 4);
            } else {
                std::memcpy(out + f * s.sampleBytes, &value, s.sampleBytes);
            }
        }
    }
}

void OnSwitch(int32_t half) {
    Session& s = g_session;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const uint32_t n = s.switches.fetch_add(1);
    if (s.startSwitch) {
        // The first switch of a start comes before any input.
        s.startSwitch = false;
    } else {
        s.intervalsMs.push_back(1000.0 * static_cast<double>(now.QuadPart - s.lastTick) /
                                static_cast<double>(s.frequencyTicks));
        if (half == s.lastHalf) {
            s.missed.fetch_add(1);
            if (n >= s.firstSecondSwitches) {
                s.missedLate.fetch_add(1);
            }
        }
        for (int32_t f = 0; f < s.frames; ++f) {
            for (int c = 0; c < kChannels; ++c) {
                const auto* in = static_cast<const uint8_t*>(s.infos[c].buffers[half]);
                s.recorded.insert(s.recorded.end(), in + f * s.sampleBytes,
                                  in + (f + 1) * s.sampleBytes);
            }
        }
    }
    s.lastTick = static_cast<uint64_t>(now.QuadPart);
    s.lastHalf = half;
    FillOutputs(half);
}

void BufferSwitch(int32_t half, ASIOBool) {
    OnSwitch(half);
}

ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool) {
    OnSwitch(half);
    return time;
}

void SampleRateDidChange(ASIOSampleRate rate) {
    g_session.changedRate.store(rate);
    g_session.rateChanges.fetch_add(1);
}

int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* opt) {
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioEngineVersion || value == kAsioResetRequest ||
                       value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo ||
                       value == kAsioResyncRequest
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        g_session.resets.fetch_add(1);
        return 1;
    case kAsioResyncRequest:
        return 1;
    case kAsioLatenciesChanged:
        g_session.latencyChanges.fetch_add(1);
        return 1;
    case kAsioSupportsTimeInfo:
        return g_session.timeInfo ? 1 : 0;
    default:
        return 0;
    }
}

bool FindDriver(const std::wstring& wanted, CLSID* clsid, std::wstring* name) {
    HKEY asio = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    wchar_t subkey[256];
    for (DWORD i = 0; !found; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(asio, i, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (!wanted.empty() && _wcsicmp(wanted.c_str(), subkey) != 0) {
            continue;
        }
        wchar_t text[64] = {};
        DWORD bytes = sizeof(text) - sizeof(wchar_t), type = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExW(asio, subkey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            if (RegQueryValueExW(key, L"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text),
                                 &bytes) == ERROR_SUCCESS &&
                type == REG_SZ && CLSIDFromString(text, clsid) == NOERROR) {
                *name = subkey;
                found = true;
            }
            RegCloseKey(key);
        }
    }
    RegCloseKey(asio);
    return found;
}

void WriteWav(const std::string& path, uint32_t rate, uint32_t bytesPerSample,
              const std::vector<uint8_t>& data) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::printf("wav: cannot write %s\n", path.c_str());
        return;
    }
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    const uint32_t size = static_cast<uint32_t>(data.size());
    std::fwrite("RIFF", 1, 4, file);
    u32(36 + size);
    std::fwrite("WAVEfmt ", 1, 8, file);
    u32(16);
    u16(1);
    u16(kChannels);
    u32(rate);
    u32(rate * kChannels * bytesPerSample);
    u16(static_cast<uint16_t>(kChannels * bytesPerSample));
    u16(static_cast<uint16_t>(8 * bytesPerSample));
    std::fwrite("data", 1, 4, file);
    u32(size);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
}

bool ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool more = i + 1 < argc;
        if (a == L"--driver" && more) {
            o->driver = argv[++i];
        } else if (a == L"--seconds" && more) {
            o->seconds = _wtof(argv[++i]);
        } else if (a == L"--frames" && more) {
            o->frames = _wtoi(argv[++i]);
        } else if (a == L"--rate" && more) {
            o->rate = _wtof(argv[++i]);
        } else if (a == L"--frequency" && more) {
            o->frequency = _wtof(argv[++i]);
        } else if (a == L"--wav" && more) {
            const std::wstring w = argv[++i];
            o->wav.assign(w.begin(), w.end());
        } else if (a == L"--no-timeinfo") {
            o->timeInfo = false;
        } else if (a == L"--pause" && more) {
            o->pause = _wtof(argv[++i]);
        } else if (a == L"--restart") {
            o->restart = true;
        } else if (a == L"--end-midstream") {
            o->endMidstream = true;
        } else {
            std::printf("unknown option\n");
            return false;
        }
    }
    return true;
}

int Run(const Options& options) {
    CLSID clsid{};
    std::wstring name;
    if (!FindDriver(options.driver, &clsid, &name)) {
        std::printf("no ASIO driver registered under HKLM\\SOFTWARE\\ASIO\n");
        return 10;
    }
    IASIO* asio = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid,
                                  reinterpret_cast<void**>(&asio));
    if (FAILED(hr) || asio == nullptr) {
        std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 11;
    }
    int result = 0;
    Session& s = g_session;
    s.timeInfo = options.timeInfo;
    s.frequency = options.frequency;
    char driverName[64] = {};
    ASIOCallbacks callbacks{&BufferSwitch, &SampleRateDidChange, &AsioMessage,
                            &BufferSwitchTimeInfo};
    if (asio->init(GetConsoleWindow()) != ASIOTrue) {
        std::printf("init failed\n");
        asio->Release();
        return 12;
    }
    asio->getDriverName(driverName);
    std::printf("driver: %s (%ls)\n", driverName, name.c_str());
    int32_t inputs = 0, outputs = 0;
    asio->getChannels(&inputs, &outputs);
    std::printf("channels: %d in, %d out\n", inputs, outputs);
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASIOError e = asio->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    std::printf("buffer sizes: min %d, max %d, preferred %d, granularity %d (%d)\n", minimum,
                maximum, preferred, granularity, e);
    std::printf("canSampleRate(%.0f): %d\n", options.rate, asio->canSampleRate(options.rate));
    if (asio->setSampleRate(options.rate) != ASE_OK) {
        std::printf("setSampleRate(%.0f) refused\n", options.rate);
    }
    asio->getSampleRate(&s.rate);
    std::printf("sample rate: %.0f\n", s.rate);
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOFalse;
    asio->getChannelInfo(&info);
    s.type = info.type;
    s.sampleBytes = info.type == ASIOSTInt16LSB ? 2 : info.type == ASIOSTInt24LSB ? 3 : 4;
    std::printf("sample type: %d (%s)\n", info.type, info.name);

    s.frames = options.frames > 0 ? options.frames : preferred;
    for (int c = 0; c < kChannels; ++c) {
        s.infos[c] = ASIOBufferInfo{ASIOTrue, c, {nullptr, nullptr}};
        s.infos[kChannels + c] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
    }
    e = asio->createBuffers(s.infos, 2 * kChannels, s.frames, &callbacks);
    if (e != ASE_OK) {
        std::printf("createBuffers(%d frames) failed: %d\n", s.frames, e);
        asio->Release();
        return 13;
    }
    int32_t inputLatency = 0, outputLatency = 0;
    e = asio->getLatencies(&inputLatency, &outputLatency);
    std::printf("latencies: input %d, output %d (%d)\n", inputLatency, outputLatency, e);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    s.frequencyTicks = static_cast<uint64_t>(frequency.QuadPart);

    s.firstSecondSwitches = static_cast<uint64_t>(std::ceil(s.rate / s.frames));
    if (options.pause > 0) {
        Sleep(static_cast<DWORD>(options.pause * 1000));
    }
    const int starts = options.restart ? 2 : 1;
    const DWORD part = static_cast<DWORD>(options.seconds * 1000 / starts); // each start's length
    for (int run = 0; run < starts && result == 0; ++run) {
        if (run > 0) {
            std::printf("restart: %zu frames recorded before\n",
                        s.recorded.size() / (kChannels * s.sampleBytes));
        }
        s.startSwitch = true;
        FillOutputs(1);
        e = asio->start();
        if (e != ASE_OK) {
            std::printf("start failed: %d\n", e);
            result = 14;
            break;
        }
        Sleep(part);
        if (options.endMidstream) {
            std::printf("ending mid-stream after %u switches\n", s.switches.load());
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 40);
        }
        e = asio->stop();
        if (e != ASE_OK) {
            std::printf("stop failed: %d\n", e);
            result = 15;
        }
    }
    if (asio->disposeBuffers() != ASE_OK && result == 0) {
        result = 16;
    }
    asio->Release();

    std::vector<double> intervals = s.intervalsMs;
    std::sort(intervals.begin(), intervals.end());
    std::printf("buffer size: %d frames\n", s.frames);
    std::printf("switches: %u, missed: %u, reset requests: %u, latency changes: %u, rate "
                "changes: %u\n",
                s.switches.load(), s.missed.load(), s.resets.load(), s.latencyChanges.load(),
                s.rateChanges.load());
    std::printf("missed after the first second: %u\n", s.missedLate.load());
    if (s.rateChanges.load() > 0) {
        std::printf("rate changed to: %.0f\n", s.changedRate.load());
    }
    if (!intervals.empty()) {
        std::printf("between switches: min %.3f ms, median %.3f ms, max %.3f ms\n", intervals.front(),
                    intervals[intervals.size() / 2], intervals.back());
    }
    if (!options.wav.empty()) {
        WriteWav(options.wav, static_cast<uint32_t>(s.rate), s.sampleBytes, s.recorded);
    }
    if (result == 0 && s.switches.load() < 2) {
        std::printf("too few switches\n");
        result = 17;
    }
    std::printf("result: %d\n", result);
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 3;
    }
    const int result = Run(options);
    CoUninitialize();
    std::fflush(stdout);
    return result;
}
