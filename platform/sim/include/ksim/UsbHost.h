// The simulated USB host controller of one device's port. Isochronous transfers complete
// by frame number on the simulated clock (1-ms frames; 125-us microframes at high speed)
// at DISPATCH_LEVEL, on one of several completion threads; bulk and interrupt transfers
// are polled once a frame (a NAKed OUT too, until the device takes it). A transfer sent
// asynchronously with a time-out that the device has not answered by then completes with
// STATUS_IO_TIMEOUT. Tests steer it through the fault injections below.
#pragma once

#include <cstdint>
#include <memory>

#include "kplat/Kmdf.h"

namespace ksim {

class SimUsbDevice;

// Bus frame at simulated time 0.
constexpr ULONG kSimFirstFrame = 5000;

class SimHostController {
public:
    explicit SimHostController(SimUsbDevice& device);
    ~SimHostController();
    SimHostController(const SimHostController&) = delete;
    SimHostController& operator=(const SimHostController&) = delete;

    // The current 1-ms frame number.
    static ULONG CurrentFrame();

    // Completion threads (default 2); takes effect for threads not yet started.
    void SetCompletionThreads(int count);

    // The next `count` isochronous completions, after skipping `skip`, are delivered
    // `delayTicks` (simulated 100 ns units) after their last frame.
    void DelayCompletions(uint64_t skip, uint64_t count, int64_t delayTicks);
    // Every isochronous completion is delivered late by delayTicks (0: on time).
    void DelayEveryCompletion(int64_t delayTicks);
    // The next `count` sends of an isochronous transfer, after skipping `skip`, fail inline:
    // the request completes with `status` on the sending thread, inside WdfRequestSend.
    void FailSendsInline(uint64_t skip, uint64_t count, NTSTATUS status);

    // Counters.
    uint64_t IsochSubmitted() const;
    uint64_t IsochCompleted() const;
    uint64_t LateStarts() const;    // transfers with packets whose frames had passed
    uint64_t BadStartFrames() const; // transfers refused for their start frame
    // Transfers of any kind sent and not yet completed.
    size_t InFlight() const;
    // Largest number of completion routines that ran at the same time.
    int MaxConcurrentCompletions() const;

    struct Impl;
    Impl& Internals() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ksim
