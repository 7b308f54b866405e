#include "simmachine/usb/MidiJacks.h"

#include <algorithm>
#include <cstring>

#include "ksim/Clock.h"

namespace simm {

using ksim::SimUsbAnswer;

void MidiJacks::QueueTransfer(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_.push_back(std::move(bytes));
}

void MidiJacks::QueueStream(const std::vector<uint8_t>& bytes, size_t chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (chunk == 0) {
        in_.push_back(bytes);
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        in_.emplace_back(bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(at + n));
    }
}

void MidiJacks::SetZeroPadding(bool pad) {
    std::lock_guard<std::mutex> lock(mutex_);
    pad_ = pad;
}

size_t MidiJacks::PendingInTransfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_.size();
}

uint64_t MidiJacks::InTransfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inTransfers_;
}

SimUsbAnswer MidiJacks::In(uint8_t* buffer, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!in_.empty() && in_.front().empty())
        in_.pop_front();
    if (in_.empty() || capacity == 0)
        return SimUsbAnswer::Nak();
    std::vector<uint8_t>& front = in_.front();
    size_t n = std::min(capacity, front.size());
    std::memcpy(buffer, front.data(), n);
    if (n == front.size())
        in_.pop_front();
    else
        front.erase(front.begin(), front.begin() + static_cast<long>(n));
    if (pad_) {
        const size_t padded = std::min<size_t>(capacity, std::max<size_t>(n, maxPacket_));
        std::memset(buffer + n, 0, padded - n);
        n = padded;
    }
    ++inTransfers_;
    return SimUsbAnswer::Bytes(n);
}

void MidiJacks::SetOutMode(MidiOutMode mode, int64_t delayTicks, int failCount,
                           int acceptFirst) {
    std::lock_guard<std::mutex> lock(mutex_);
    acceptFirst_ = acceptFirst;
    mode_ = mode;
    delay_ = delayTicks;
    failCount_ = failCount;
    offeredAt_ = -1;
}

std::vector<std::vector<uint8_t>> MidiJacks::OutChunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::vector<uint8_t> MidiJacks::OutBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto& chunk : out_)
        all.insert(all.end(), chunk.begin(), chunk.end());
    return all;
}

uint64_t MidiJacks::OutRefused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

SimUsbAnswer MidiJacks::Out(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    const MidiOutMode mode = acceptFirst_ > 0 ? MidiOutMode::Accept : mode_;
    if (acceptFirst_ > 0)
        --acceptFirst_;
    switch (mode) {
    case MidiOutMode::Never:
        return SimUsbAnswer::Nak();
    case MidiOutMode::Delay: {
        const int64_t now = ksim::SimClock::Now();
        if (offeredAt_ < 0)
            offeredAt_ = now;
        if (now - offeredAt_ < delay_)
            return SimUsbAnswer::Nak();
        offeredAt_ = -1;
        break;
    }
    case MidiOutMode::Fail:
        if (failCount_ > 0) {
            --failCount_;
            ++refused_;
            return SimUsbAnswer::Stall();
        }
        break;
    case MidiOutMode::Accept:
        break;
    }
    out_.emplace_back(data, data + length);
    return SimUsbAnswer::Bytes(length);
}

} // namespace simm
