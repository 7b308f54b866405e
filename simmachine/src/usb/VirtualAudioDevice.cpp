#include "simmachine/usb/VirtualAudioDevice.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "ksim/UsbHost.h"

namespace simm {
namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60, kTypeStandard = 0x00, kTypeClass = 0x20;
constexpr uint8_t kRecipientMask = 0x1F, kRecipientInterface = 1, kRecipientEndpoint = 2;
constexpr uint8_t kGetStatus = 0, kGetDescriptor = 6;
constexpr uint8_t kUac2Cur = 1, kUac2Range = 2;
constexpr uint8_t kUac1SetCur = 0x01, kUac1GetCur = 0x81;
constexpr uint16_t kSamplingFrequencyControl = 0x0100;
constexpr double kPi = 3.14159265358979323846;

size_t Answer(uint8_t* data, size_t room, const void* bytes, size_t n) {
    size_t moved = n < room ? n : room;
    if (moved)
        std::memcpy(data, bytes, moved);
    return moved;
}

} // namespace

int32_t CounterSample(uint64_t frame, unsigned channel, const StreamFormat& format) {
    const uint64_t value = frame * format.channels + channel;
    const unsigned bits = format.bitDepth;
    const int64_t mask = (int64_t(1) << bits) - 1;
    int64_t v = static_cast<int64_t>(value) & mask;
    if (v >= (int64_t(1) << (bits - 1)))
        v -= int64_t(1) << bits; // signed, as the sample travels
    return static_cast<int32_t>(v);
}

void PutSample(uint8_t* out, int32_t value, const StreamFormat& format) {
    const unsigned shift = format.subslotBytes * 8 - format.bitDepth;
    const uint32_t container = static_cast<uint32_t>(value) << shift;
    for (unsigned b = 0; b < format.subslotBytes; ++b)
        out[b] = static_cast<uint8_t>(container >> (8 * b));
}

int32_t GetSample(const uint8_t* in, const StreamFormat& format) {
    uint32_t container = 0;
    for (unsigned b = 0; b < format.subslotBytes; ++b)
        container |= uint32_t(in[b]) << (8 * b);
    const unsigned width = format.subslotBytes * 8;
    int32_t full = static_cast<int32_t>(container << (32 - width));
    return full >> (32 - format.bitDepth);
}

VirtualAudioDevice::VirtualAudioDevice(DeviceLayout layout)
    : VirtualAudioDevice(layout, BuildDescriptors(layout)) {}

VirtualAudioDevice::VirtualAudioDevice(DeviceLayout layout, UsbDescriptorSet descriptors)
    : VirtualUsbDevice(std::move(descriptors)), layout_(std::move(layout)),
      clockRate_(layout_.sampleRate), rendered_(layout_.outFormat.channels) {}

std::shared_ptr<VirtualAudioDevice> VirtualAudioDevice::ForGroup(DeviceGroup group) {
    return std::make_shared<VirtualAudioDevice>(LayoutForGroup(group));
}

void VirtualAudioDevice::SetDriftPpm(double ppm) {
    std::lock_guard<std::mutex> lock(mutex_);
    driftPpm_ = ppm;
}

void VirtualAudioDevice::SetCaptureSource(CaptureSource source, double frequency, double amplitude,
                                          uint64_t impulseFrame) {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = source;
    frequency_ = frequency;
    amplitude_ = amplitude;
    impulseFrame_ = impulseFrame;
}

double VirtualAudioDevice::PacketsPerSecond(const IsochEndpoint& e) const {
    if (!layout_.highSpeed)
        return 1000.0;
    unsigned interval = e.interval < 1 ? 1 : (e.interval > 4 ? 4 : e.interval);
    return 8000.0 / double(1u << (interval - 1));
}

uint64_t VirtualAudioDevice::PacketIndex(const IsochEndpoint& e, uint64_t interval) const {
    if (!layout_.highSpeed)
        return interval;
    unsigned b = e.interval < 1 ? 1 : (e.interval > 4 ? 4 : e.interval);
    return interval >> (b - 1);
}

uint64_t VirtualAudioDevice::FramesBeforePacket(uint64_t k) const {
    const long double rate = (long double)clockRate_ * (1.0L + (long double)driftPpm_ * 1e-6L);
    return static_cast<uint64_t>(std::floor((long double)k * rate / PacketsPerSecond(layout_.in)));
}

void VirtualAudioDevice::SetLoopback(bool on, uint64_t delayFrames) {
    std::lock_guard<std::mutex> lock(mutex_);
    loopback_ = on;
    loopDelay_ = delayFrames;
    loopStarted_ = false;
    loopPlayed_ = 0;
    loopRing_.assign(on ? kLoopbackFrames * layout_.outFormat.channels : 0, 0);
}

void VirtualAudioDevice::PlayLooped(uint64_t interval, const uint8_t* data, size_t frames) {
    const StreamFormat& f = layout_.outFormat;
    if (!loopStarted_) {
        loopStarted_ = true;
        loopBase_ = FramesBeforePacket(PacketIndex(layout_.in, interval));
        loopPlayed_ = 0;
    }
    for (size_t i = 0; i < frames; ++i, ++loopPlayed_)
        for (unsigned c = 0; c < f.channels; ++c)
            loopRing_[(loopPlayed_ % kLoopbackFrames) * f.channels + c] =
                GetSample(data + i * f.FrameBytes() + c * f.subslotBytes, f);
}

int32_t VirtualAudioDevice::LoopedSample(uint64_t frame, unsigned channel) const {
    const StreamFormat& out = layout_.outFormat;
    if (!loopStarted_ || channel >= out.channels || frame < loopBase_ + loopDelay_)
        return 0;
    const uint64_t played = frame - loopDelay_ - loopBase_;
    if (played >= loopPlayed_ || loopPlayed_ - played > kLoopbackFrames)
        return 0;
    int32_t v = loopRing_[(played % kLoopbackFrames) * out.channels + channel];
    const int shift = int(layout_.inFormat.bitDepth) - int(out.bitDepth);
    return shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << shift) : v >> -shift;
}

int32_t VirtualAudioDevice::CaptureSample(uint64_t frame, unsigned channel) const {
    if (loopback_)
        return LoopedSample(frame, channel);
    const StreamFormat& f = layout_.inFormat;
    const double full = double((int64_t(1) << (f.bitDepth - 1)) - 1);
    switch (source_) {
    case CaptureSource::Counter: return CounterSample(frame, channel, f);
    case CaptureSource::Sine:
        return static_cast<int32_t>(std::lround(
            amplitude_ * full * std::sin(2 * kPi * frequency_ * double(frame) / clockRate_)));
    case CaptureSource::Impulse:
        return frame == impulseFrame_ ? static_cast<int32_t>(amplitude_ * full) : 0;
    case CaptureSource::Silence: return 0;
    }
    return 0;
}

bool VirtualAudioDevice::StreamingAlternate(InterfaceRole role) const {
    const InterfaceLayout* i = layout_.Find(role);
    if (!i)
        return false;
    auto it = alternates_.find(i->number);
    return it != alternates_.end() && it->second == 1;
}

SimUsbAnswer VirtualAudioDevice::IsochIn(UCHAR endpoint, uint64_t interval, uint8_t* buffer,
                                         size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (layout_.feedback && endpoint == layout_.feedback->address) {
        // Feedback in 16.16 frames per (micro)frame.
        const double perInterval = clockRate_ * (1.0 + driftPpm_ * 1e-6) /
                                   (layout_.highSpeed ? 8000.0 : 1000.0);
        const uint32_t value = static_cast<uint32_t>(perInterval * 65536.0);
        return SimUsbAnswer::Bytes(Answer(buffer, capacity, &value, 4));
    }
    if (endpoint != layout_.in.address || !StreamingAlternate(InterfaceRole::AudioStreamingIn))
        return SimUsbAnswer{USBD_STATUS_ISO_NOT_ACCESSED_BY_HW, 0, false};
    const uint64_t k = PacketIndex(layout_.in, interval);
    ++capturePackets_;
    if (failIn_.Has(k))
        return SimUsbAnswer{failStatus_, 0, false};
    if (zeroIn_.Has(k))
        return SimUsbAnswer::Bytes(0);
    const StreamFormat& f = layout_.inFormat;
    const uint64_t first = FramesBeforePacket(k);
    const uint64_t frames = FramesBeforePacket(k + 1) - first;
    size_t bytes = frames * f.FrameBytes();
    size_t fit = bytes < capacity ? bytes : capacity;
    for (uint64_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < f.channels; ++c) {
            size_t at = (i * f.channels + c) * f.subslotBytes;
            if (at + f.subslotBytes <= fit)
                PutSample(buffer + at, CaptureSample(first + i, c), f);
        }
    if (oddIn_.Has(k) && bytes > 1)
        bytes -= 1; // a packet that ends inside a sample
    return SimUsbAnswer::Bytes(bytes);
}

SimUsbAnswer VirtualAudioDevice::IsochOut(UCHAR endpoint, uint64_t interval, const uint8_t* data,
                                          size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (endpoint != layout_.out.address || !StreamingAlternate(InterfaceRole::AudioStreamingOut))
        return SimUsbAnswer{USBD_STATUS_ISO_NOT_ACCESSED_BY_HW, 0, false};
    const uint64_t k = PacketIndex(layout_.out, interval);
    if (sinkStarted_) {
        if (k <= lastOutPacket_)
            ++sink_.repeats;
        else if (k > lastOutPacket_ + 1)
            sink_.gaps += k - lastOutPacket_ - 1;
    }
    sinkStarted_ = true;
    lastOutPacket_ = k;
    ++sink_.packets;
    sink_.bytes += length;
    if (length == 0)
        ++sink_.empty;
    if (length > layout_.out.maxPacket)
        ++sink_.oversized;
    const StreamFormat& f = layout_.outFormat;
    if (length % f.FrameBytes() != 0) {
        ++sink_.misaligned;
        return SimUsbAnswer::Bytes(length);
    }
    for (size_t at = 0; at < length; at += f.FrameBytes())
        for (unsigned c = 0; c < f.channels; ++c)
            rendered_[c].push_back(GetSample(data + at + c * f.subslotBytes, f));
    if (loopback_)
        PlayLooped(interval, data, length / f.FrameBytes());
    return SimUsbAnswer::Bytes(length);
}

std::vector<std::vector<int32_t>> VirtualAudioDevice::Rendered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rendered_;
}

SinkStats VirtualAudioDevice::Sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
}

void VirtualAudioDevice::ClearRendered() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& channel : rendered_)
        channel.clear();
    sink_ = SinkStats{};
    sinkStarted_ = false;
    lastOutPacket_ = 0;
}

uint64_t VirtualAudioDevice::CapturePackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturePackets_;
}

uint32_t VirtualAudioDevice::ClockRate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clockRate_;
}

std::vector<WDF_USB_CONTROL_SETUP_PACKET> VirtualAudioDevice::ControlLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlLog_;
}

int VirtualAudioDevice::AlternateSetting(uint8_t number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = alternates_.find(number);
    return it == alternates_.end() ? -1 : it->second;
}

void VirtualAudioDevice::AcceptEndpointNumberWithoutDirection(bool accept) {
    std::lock_guard<std::mutex> lock(mutex_);
    acceptNumberOnly_ = accept;
}

void VirtualAudioDevice::StallNextControls(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallControls_ = count;
}

void VirtualAudioDevice::TimeOutNextControls(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeOutControls_ = count;
}

void VirtualAudioDevice::AnswerZeroBytes(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    zeroAnswers_ = count;
}

void VirtualAudioDevice::FailInPackets(uint64_t first, uint64_t count, USBD_STATUS status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failIn_ = {first, count};
    failStatus_ = status;
}

void VirtualAudioDevice::ZeroLengthInPackets(uint64_t first, uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    zeroIn_ = {first, count};
}

void VirtualAudioDevice::OddLengthInPackets(uint64_t first, uint64_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    oddIn_ = {first, count};
}

void VirtualAudioDevice::QueueBulkIn(uint8_t endpoint, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& q = bulkIn_[endpoint];
    q.insert(q.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> VirtualAudioDevice::BulkOutData(uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bulkOut_.find(endpoint);
    return it == bulkOut_.end() ? std::vector<uint8_t>{} : it->second;
}

SimUsbAnswer VirtualAudioDevice::BulkIn(UCHAR endpoint, uint8_t* buffer, size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bulkIn_.find(endpoint);
    if (it == bulkIn_.end() || it->second.empty())
        return SimUsbAnswer::Nak();
    size_t n = std::min(capacity, it->second.size());
    std::memcpy(buffer, it->second.data(), n);
    it->second.erase(it->second.begin(), it->second.begin() + static_cast<long>(n));
    return SimUsbAnswer::Bytes(n);
}

SimUsbAnswer VirtualAudioDevice::BulkOut(UCHAR endpoint, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& out = bulkOut_[endpoint];
    out.insert(out.end(), data, data + length);
    return SimUsbAnswer::Bytes(length);
}

void VirtualAudioDevice::UnplugAtFrame(ULONG frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugFrame_ = frame;
}

bool VirtualAudioDevice::ConnectedAt(ULONG frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugFrame_ == 0 || static_cast<LONG>(frame - unplugFrame_) < 0;
}

void VirtualAudioDevice::SetConfiguration(UCHAR value) {
    std::lock_guard<std::mutex> lock(mutex_);
    alternates_.clear();
    loopStarted_ = false;
}

void VirtualAudioDevice::SetInterface(UCHAR number, UCHAR alternate) {
    std::lock_guard<std::mutex> lock(mutex_);
    alternates_[number] = alternate;
    const InterfaceLayout* out = layout_.Find(InterfaceRole::AudioStreamingOut);
    if (alternate == 0 && out != nullptr && out->number == number) {
        loopStarted_ = false;
        sinkStarted_ = false; // the next stream's intervals are counted from its first packet
    }
}

SimUsbAnswer VirtualAudioDevice::Control(const WDF_USB_CONTROL_SETUP_PACKET& s, uint8_t* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    controlLog_.push_back(s);
    if (timeOutControls_ > 0) {
        --timeOutControls_;
        return SimUsbAnswer::Nak();
    }
    if (stallControls_ > 0) {
        --stallControls_;
        return SimUsbAnswer::Stall();
    }
    if ((s.Packet.bm & kDirectionIn) && s.Packet.wLength > 0 && zeroAnswers_ > 0) {
        --zeroAnswers_;
        return SimUsbAnswer::Bytes(0);
    }
    switch (s.Packet.bm & kTypeMask) {
    case kTypeStandard: return StandardRequest(s, data);
    case kTypeClass: return ClassRequest(s, data);
    default: return SimUsbAnswer::Stall();
    }
}

SimUsbAnswer VirtualAudioDevice::StandardRequest(const WDF_USB_CONTROL_SETUP_PACKET& s,
                                                 uint8_t* data) {
    const size_t room = s.Packet.wLength;
    if (s.Packet.bm == 0x80 && s.Packet.bRequest == kGetStatus) {
        const uint16_t status = Descriptors().selfPowered ? 1 : 0;
        return SimUsbAnswer::Bytes(Answer(data, room, &status, 2));
    }
    if (s.Packet.bm != 0x80 || s.Packet.bRequest != kGetDescriptor)
        return SimUsbAnswer::Stall();
    const uint8_t type = s.Packet.wValue >> 8, index = s.Packet.wValue & 0xFF;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
        USB_DEVICE_DESCRIPTOR d = Descriptors().device;
        return SimUsbAnswer::Bytes(Answer(data, room, &d, sizeof d));
    }
    if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
        const auto& c = Descriptors().configuration;
        return SimUsbAnswer::Bytes(Answer(data, room, c.data(), c.size()));
    }
    if (type == USB_STRING_DESCRIPTOR_TYPE) {
        static const char* const strings[] = {nullptr, "Harrowen", "Audio Interface", "0001"};
        std::vector<uint8_t> d;
        if (index == 0) {
            d = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
        } else if (index < 4) {
            d = {0, USB_STRING_DESCRIPTOR_TYPE};
            for (const char* p = strings[index]; *p; ++p)
                d.insert(d.end(), {static_cast<uint8_t>(*p), 0});
            d[0] = static_cast<uint8_t>(d.size());
        } else {
            return SimUsbAnswer::Stall();
        }
        return SimUsbAnswer::Bytes(Answer(data, room, d.data(), d.size()));
    }
    return SimUsbAnswer::Stall();
}

SimUsbAnswer VirtualAudioDevice::ClassRequest(const WDF_USB_CONTROL_SETUP_PACKET& s,
                                              uint8_t* data) {
    const size_t room = s.Packet.wLength;
    const bool in = (s.Packet.bm & kDirectionIn) != 0;
    const uint8_t recipient = s.Packet.bm & kRecipientMask;
    const RateControl rc = layout_.rateControl;
    if (s.Packet.wValue != kSamplingFrequencyControl)
        return SimUsbAnswer::Stall();

    if ((rc == RateControl::ClockReadWrite || rc == RateControl::ClockReadOnly) &&
        recipient == kRecipientInterface) {
        const InterfaceLayout* control = layout_.Find(InterfaceRole::AudioControl);
        const uint16_t wanted = static_cast<uint16_t>(layout_.clockId << 8 | control->number);
        if (s.Packet.wIndex != wanted)
            return SimUsbAnswer::Stall();
        if (in && s.Packet.bRequest == kUac2Cur) {
            return SimUsbAnswer::Bytes(Answer(data, room, &clockRate_, 4));
        }
        if (in && s.Packet.bRequest == kUac2Range) {
            std::vector<uint8_t> range;
            const uint16_t n = static_cast<uint16_t>(layout_.clockRates.size());
            range.push_back(static_cast<uint8_t>(n));
            range.push_back(static_cast<uint8_t>(n >> 8));
            for (uint32_t rate : layout_.clockRates)
                for (uint32_t v : {rate, rate, 0u})
                    for (int b = 0; b < 4; ++b)
                        range.push_back(static_cast<uint8_t>(v >> (8 * b)));
            return SimUsbAnswer::Bytes(Answer(data, room, range.data(), range.size()));
        }
        if (!in && s.Packet.bRequest == kUac2Cur && rc == RateControl::ClockReadWrite &&
            room == 4) {
            uint32_t rate;
            std::memcpy(&rate, data, 4);
            for (uint32_t r : layout_.clockRates)
                if (r == rate) {
                    clockRate_ = rate;
                    return SimUsbAnswer::Bytes(4);
                }
        }
        return SimUsbAnswer::Stall();
    }

    if (rc == RateControl::EndpointSetCur && recipient == kRecipientEndpoint) {
        const uint8_t address = static_cast<uint8_t>(s.Packet.wIndex);
        bool known = address == layout_.in.address || address == layout_.out.address;
        if (!known && acceptNumberOnly_)
            known = address == (layout_.in.address & 0x7F) || address == (layout_.out.address & 0x7F);
        if (!known)
            return SimUsbAnswer::Stall();
        if (!in && s.Packet.bRequest == kUac1SetCur && (room == 2 || room == 3)) {
            uint32_t rate = 0;
            std::memcpy(&rate, data, room);
            if (rate != 44100 && rate != 48000)
                return SimUsbAnswer::Stall();
            clockRate_ = rate;
            return SimUsbAnswer::Bytes(room);
        }
        if (in && s.Packet.bRequest == kUac1GetCur)
            return SimUsbAnswer::Bytes(Answer(data, room, &clockRate_, 3));
    }
    return SimUsbAnswer::Stall();
}

} // namespace simm
