// The AVStream driver above the real device driver on the virtual device of a model, with
// the engine carrying the audio: the model class is the driver's factory's. The system's
// audio stack keeps frames queued on a pin as the simulated clock runs.
#pragma once

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "device/AudioDeviceBase.h"
#include "entry/EntryCallbacks.h"
#include "entry/FrameworkContexts.h"
#include "ksim/KsHost.h"
#include "session/AudioRig.h"
#include "simmachine/usb/VirtualAudioDevice.h"
#include "AudioFormats.h"
#include "AvStreamFixture.h"

namespace avtest {

// Frames kept queued on a running pin: reads collected in order (capture), or writes of
// what `source` gives for the next frame (render).
class FrameStream {
public:
    using Source = std::function<std::vector<uint8_t>(uint64_t frameIndex)>;
    FrameStream(ksim::SimWdmFile& pin, ULONG frameBytes, size_t depth, Source source = nullptr)
        : pin_(pin), frameBytes_(frameBytes), depth_(depth), source_(std::move(source)) {}

    // Collects the completed frames at the head, then queues up to the depth again.
    void Pump() {
        while (!queued_.empty() && queued_.front()->Done()) {
            const ksim::IoResult& r = queued_.front()->Result();
            if (r.status != STATUS_SUCCESS)
                ++failed_;
            if (!source_) {
                auto data = ksim::SimAudioClient::DataOf(r);
                data.resize(std::min<size_t>(data.size(), ksim::SimAudioClient::HeaderOf(r).DataUsed));
                captured_.insert(captured_.end(), data.begin(), data.end());
            }
            ++completed_;
            queued_.pop_front();
        }
        while (queued_.size() < depth_) {
            if (source_)
                queued_.push_back(ksim::SimAudioClient::Write(pin_, source_(sent_), frameBytes_));
            else
                queued_.push_back(ksim::SimAudioClient::Read(pin_, frameBytes_));
            ++sent_;
        }
    }
    // Waits for every queued frame (after a stop or removal ended them).
    void Drain() {
        for (auto& frame : queued_)
            frame->Wait();
        queued_.clear();
    }
    const std::vector<uint8_t>& Captured() const { return captured_; }
    uint64_t Completed() const { return completed_; }
    uint64_t Failed() const { return failed_; }

private:
    ksim::SimWdmFile& pin_;
    ULONG frameBytes_;
    size_t depth_;
    Source source_;
    std::deque<std::shared_ptr<ksim::SimIrp>> queued_;
    std::vector<uint8_t> captured_;
    uint64_t sent_ = 0, completed_ = 0, failed_ = 0;
};

inline double FullScale(uint32_t bits) { return std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0; }

// Interleaved samples of a sine on every channel, from frame `first` on.
inline std::vector<uint8_t> SineFrames(uint64_t first, uint32_t frames, uint32_t channels, uint32_t bits,
                                       double frequency, double rate, double amplitude) {
    const uint32_t b = bits / 8;
    std::vector<uint8_t> bytes(size_t(frames) * channels * b);
    for (uint32_t f = 0; f < frames; ++f) {
        const double v = amplitude * FullScale(bits) * std::sin(2 * M_PI * frequency * double(first + f) / rate);
        const int32_t s = static_cast<int32_t>(std::lround(v));
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < b; ++i)
                bytes[(size_t(f) * channels + c) * b + i] = static_cast<uint8_t>(uint32_t(s) >> (8 * i));
    }
    return bytes;
}

// Interleaved little-endian samples split per channel.
inline std::vector<std::vector<int32_t>> Channels(const std::vector<uint8_t>& bytes, uint32_t channels,
                                                  uint32_t bits) {
    const uint32_t b = bits / 8;
    std::vector<std::vector<int32_t>> out(channels);
    for (size_t at = 0; at + size_t(channels) * b <= bytes.size(); at += size_t(channels) * b)
        for (uint32_t c = 0; c < channels; ++c) {
            uint32_t v = 0;
            for (uint32_t i = 0; i < b; ++i)
                v |= uint32_t(bytes[at + c * b + i]) << (8 * i);
            out[c].push_back(static_cast<int32_t>(v << (32 - bits)) >> (32 - bits));
        }
    return out;
}

} // namespace avtest

class EngineStackTest : public AvStreamTest {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.Machine().LoadDriver(DriverEntry), STATUS_SUCCESS);
        AvStreamTest::SetUp();
    }
    void TearDown() override {
        os.reset();
        AvStreamTest::TearDown();
        if (rig.Machine().DriverLoaded())
            rig.Machine().UnloadDriver();
    }
    // The product's virtual device under a started stack; null when either fails.
    simm::AvStreamStack* Plug(uint16_t productId) {
        auto layout = simm::LayoutForProduct(productId);
        if (!layout)
            return nullptr;
        usb = std::make_shared<simm::VirtualAudioDevice>(*layout);
        NTSTATUS status = STATUS_SUCCESS;
        auto s = simm::AvStreamStack::OnDeviceDriver(rig.Machine(), avstream, usb, &status);
        if (!s || status != STATUS_SUCCESS)
            return nullptr;
        stacks.push_back(std::move(s));
        simm::AvStreamStack* stack = stacks.back().get();
        if (stack->Start() != STATUS_SUCCESS)
            return nullptr;
        os = std::make_unique<ksim::SimAudioClient>(stack->Stack());
        return stack;
    }
    AudioDeviceBase* Model(simm::AvStreamStack* s) {
        return static_cast<AudioDeviceBase*>(GetDeviceContext(s->Bridge()->Framework().Node().Handle())->device);
    }
    // Lets ms of simulated time pass a millisecond at a time, the streams pumped after each.
    static void Run(int64_t ms, std::initializer_list<avtest::FrameStream*> streams) {
        for (int64_t t = 0; t < ms; ++t) {
            session::AudioRig::RunMs(1);
            for (auto* stream : streams)
                stream->Pump();
        }
    }

    session::AudioRig rig;
    std::shared_ptr<simm::VirtualAudioDevice> usb;
    std::unique_ptr<ksim::SimAudioClient> os;
};
