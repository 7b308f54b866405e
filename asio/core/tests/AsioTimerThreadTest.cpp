// The exchange on a timer thread of its own, against the host's calls from
// another thread: stop, disposeBuffers, setClockSource, getSamplePosition and
// Release. No switch runs after stop has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AsioDriverFixture.h"

namespace {

// Feeds the device quanta on a thread of its own until told to end.
class DeviceFeeder {
  public:
    // The thread starts during construction and uses the device by reference, so the device has to
    // outlive the feeder.
    explicit DeviceFeeder(FakeAsioDevice& device)
        : _thread([this, &device] {
              while (!_end.load()) {
                  // 48 frames for each millisecond is the pace of a 48000 Hz stream.
                  device.Step(48);
                  std::this_thread::sleep_for(
                      std::chrono::milliseconds(1)); // pacing, about real time
              }
          }) {}
    // Also covers a test that leaves early through an ASSERT: destroying a thread that is still
    // joinable would end the process.
    ~DeviceFeeder() { End(); }
    void End() {
        _end.store(true);
        // Lets End be called twice, by the test and again by the destructor.
        if (_thread.joinable()) {
            _thread.join();
        }
    }

  private:
    // Must stay ahead of _thread: members are initialised in this order, and the new thread reads
    // the flag at once.
    std::atomic<bool> _end{false};
    std::thread _thread;
};

void WaitForSwitches(TestAsioHost& host, size_t count) {
    while (host.SwitchCount() < count) {
        std::this_thread::yield();
    }
}

enum class Ending { Stop, Dispose, Release, StopInSwitch, DisposeInSwitch };

class AsioTimerThread : public ::testing::TestWithParam<std::tuple<Ending, bool>> {};

TEST_P(AsioTimerThread, HostCallsRaceTheTimer) {
    const auto [ending, timeInfo] = GetParam();
    AsioDriverFixture f;
    f.device.readOutputs = false;
    ThreadedAsioTimer timer;
    TestAsioHost& host = f.MakeHost(&timer);
    host.supportsTimeInfo = timeInfo;
    host.recordInputs = false;
    // Written on the timer thread and read on the test's thread.
    std::atomic<bool> stoppedInside{false};
    if (ending == Ending::StopInSwitch || ending == Ending::DisposeInSwitch) {
        host.onSwitch = [&](int32_t) {
            if (host.SwitchCount() == 12 && !stoppedInside.load()) {
                if (ending == Ending::StopInSwitch) {
                    host.Driver()->stop();
                } else {
                    host.Driver()->disposeBuffers();
                }
                // Set after the call has returned, so whoever sees true knows that the stop is
                // complete.
                stoppedInside.store(true);
            }
        };
    }
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 64));
    ASSERT_EQ(host.Start(), ASE_OK);
    // Declared after the fixture, so it is joined before the device goes.
    DeviceFeeder feeder(f.device);
    IASIO* driver = host.Driver();
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    uint64_t lastFrames = 0;
    // Keeps calling in while ticks run; positions may repeat between two switches but must not go
    // back.
    while (host.SwitchCount() < 10) {
        ASSERT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
        const uint64_t frames = (uint64_t{position.hi} << 32) | position.lo;
        EXPECT_GE(frames, lastFrames);
        lastFrames = frames;
        EXPECT_EQ(driver->setClockSource(0), ASE_OK);
        std::this_thread::yield();
    }
    size_t atStop = 0;
    switch (ending) {
    case Ending::Stop:
        EXPECT_EQ(host.Stop(), ASE_OK);
        // Read after Stop has returned: a switch already under way may still count, a later one
        // may not.
        atStop = host.SwitchCount();
        break;
    case Ending::Dispose:
        EXPECT_EQ(host.Dispose(), ASE_OK);
        atStop = host.SwitchCount();
        break;
    case Ending::Release:
        host.Release();
        atStop = host.SwitchCount();
        break;
    case Ending::StopInSwitch:
    case Ending::DisposeInSwitch:
        WaitForSwitches(host, 12);
        // The count reaches 12 before the stop inside that switch is done, so waiting for the
        // count is not enough.
        while (!stoppedInside.load()) {
            std::this_thread::yield();
        }
        // A fixed 12 and not the current count, which might already include a switch too many.
        atStop = 12;
        break;
    }
    // The device streams on for a while; no switch may follow.
    const uint64_t fed = f.device.InputFramesWritten();
    // 1280 frames, twenty halves, give a stray switch time to show. If the device has been stopped
    // there is nothing to wait for.
    while (f.device.Started() && f.device.InputFramesWritten() < fed + 20 * 64) {
        std::this_thread::yield();
    }
    feeder.End();
    EXPECT_EQ(host.SwitchCount(), atStop);
    // The Release ending has already given up the last reference.
    if (ending != Ending::Release) {
        EXPECT_EQ(host.Release(), 0u);
    }
}

// Five endings, each with and without time info, make ten runs.
INSTANTIATE_TEST_SUITE_P(Endings, AsioTimerThread,
                         ::testing::Combine(::testing::Values(Ending::Stop, Ending::Dispose,
                                                              Ending::Release, Ending::StopInSwitch,
                                                              Ending::DisposeInSwitch),
                                            ::testing::Bool()));

} // namespace
