// An ASIO host for tests that uses the driver only through IASIO*, as a real
// host does, and records every callback. One host is current per process
// (ASIO callbacks carry no context).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/IAsio.h>

class TestAsioHost {
  public:
    struct Switch {
        int32_t half;
        std::vector<std::vector<uint8_t>> inputs; // the input halves handed over
        ASIOSamples position;
        ASIOTimeStamp time;
        uint32_t flags; // time-info flags (time-info mode)
    };

    // Takes the driver's reference; Release gives it back.
    explicit TestAsioHost(IASIO* driver);
    ~TestAsioHost();

    bool supportsTimeInfo = false;
    bool giveAsioMessage = true;
    bool recordInputs = true;
    // Runs inside every switch, after recording.
    std::function<void(int32_t half)> onSwitch;
    // Runs inside every asioMessage, after recording.
    std::function<void(int32_t selector)> onMessage;

    IASIO* Driver() { return _driver; }
    ASIOBool Init();
    // The channels as (isInput, channel) pairs; fills and keeps the buffer infos.
    ASIOError CreateBuffers(const std::vector<std::pair<bool, int32_t>>& channels, int32_t frames);
    ASIOError Start() { return _driver->start(); }
    ASIOError Stop() { return _driver->stop(); }
    ASIOError Dispose() { return _driver->disposeBuffers(); }
    uint32_t Release();

    std::vector<ASIOBufferInfo>& Infos() { return _infos; }
    uint32_t BytesPerHalf() const { return _bytesPerHalf; }
    uint32_t SampleBits() const { return _sampleBits; }
    std::vector<Switch> Switches() const;
    size_t SwitchCount() const;
    std::vector<int32_t> Messages() const;
    size_t CountMessages(int32_t selector) const;
    void ClearMessages();
    // The rates of every sampleRateDidChange.
    std::vector<double> RateChanges() const;
    // Per output buffer info (in order), the halves it wrote, one per switch.
    std::vector<std::vector<std::vector<uint8_t>>> OutputsWritten() const;
    // The byte the host writes at a position of output o's half at switch k.
    static uint8_t OutputByte(size_t output, size_t switchIndex, uint32_t position);

  private:
    static void OnBufferSwitch(int32_t half, ASIOBool direct);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t half, ASIOBool direct);
    static int32_t OnAsioMessage(int32_t selector, int32_t value, void* message, double* opt);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    void HandleSwitch(int32_t half, const ASIOTime* time);

    static std::atomic<TestAsioHost*> s_current;

    IASIO* _driver;
    ASIOCallbacks _callbacks;
    std::vector<ASIOBufferInfo> _infos;
    uint32_t _bytesPerHalf = 0;
    uint32_t _sampleBits = 0;
    mutable std::mutex _lock;
    std::vector<Switch> _switches;
    std::vector<int32_t> _messages;
    std::vector<double> _rateChanges;
    std::vector<std::vector<std::vector<uint8_t>>> _outputs;
};
