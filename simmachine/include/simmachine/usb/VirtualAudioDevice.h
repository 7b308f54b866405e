// A virtual USB audio device of one group: its descriptor set, the class requests its
// group answers (everything else stalls), a device clock with drift that sets how many
// frames each IN packet carries, capture sources, a render sink that decodes every OUT
// packet, and fault injection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "simmachine/usb/DeviceLayouts.h"

namespace simm {

using ksim::SimUsbAnswer;

enum class CaptureSource { Counter, Sine, Impulse, Silence };

// The counter pattern: channel c of device frame f carries (f x channels + c), kept to
// the sample's bit depth.
int32_t CounterSample(uint64_t frame, unsigned channel, const StreamFormat& format);
// A sample in its little-endian container (the sample in the upper bytes, the rest 0).
void PutSample(uint8_t* out, int32_t value, const StreamFormat& format);
int32_t GetSample(const uint8_t* in, const StreamFormat& format);

struct SinkStats {
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t misaligned = 0;  // length not a whole number of frames
    uint64_t oversized = 0;   // longer than wMaxPacketSize
    uint64_t gaps = 0;        // packet intervals skipped between two OUT packets of a stream
    uint64_t repeats = 0;     // a packet interval seen again
    uint64_t empty = 0;       // zero-length packets
};

class VirtualAudioDevice : public VirtualUsbDevice {
public:
    explicit VirtualAudioDevice(DeviceLayout layout);
    VirtualAudioDevice(DeviceLayout layout, UsbDescriptorSet descriptors);
    static std::shared_ptr<VirtualAudioDevice> ForGroup(DeviceGroup group);

    const DeviceLayout& Layout() const { return layout_; }

    // Device clock: IN packets carry the frames that this clock produced in their interval.
    void SetDriftPpm(double ppm);
    void SetCaptureSource(CaptureSource source, double frequency = 1000.0,
                          double amplitude = 0.5, uint64_t impulseFrame = 0);
    // Frames the device clock produces up to (not including) IN packet k.
    uint64_t FramesBeforePacket(uint64_t k) const;
    // Loopback in place of the capture source: the device plays its OUT frames one per
    // device frame from the frame at which the first OUT packet arrived, and capture frame
    // f carries the render frame played at f - delayFrames (render channel c on capture
    // channel c; others and frames not played are 0). Played frames are kept for
    // kLoopbackFrames frames; a delay of at least that loses them. Restarts with each
    // selection of the AS-OUT interface's setting 0.
    static constexpr uint64_t kLoopbackFrames = 1u << 16;
    void SetLoopback(bool on, uint64_t delayFrames = 0);

    // Render sink: every decoded sample, per channel.
    std::vector<std::vector<int32_t>> Rendered() const;
    SinkStats Sink() const;
    // Starts the sink over: no samples kept, statistics zero, and the next OUT packet is
    // taken as the first (no gap counted before it).
    void ClearRendered();
    // IN packets delivered and the frames they carried.
    uint64_t CapturePackets() const;

    // Control side.
    uint32_t ClockRate() const;
    std::vector<WDF_USB_CONTROL_SETUP_PACKET> ControlLog() const;
    int AlternateSetting(uint8_t interfaceNumber) const; // -1 before any selection
    // Accept UAC1 endpoint requests addressed by endpoint number without the direction bit.
    void AcceptEndpointNumberWithoutDirection(bool accept);

    // Bulk endpoints (MIDI): bytes the device sends on an IN endpoint, and what it received.
    void QueueBulkIn(uint8_t endpoint, std::vector<uint8_t> bytes);
    std::vector<uint8_t> BulkOutData(uint8_t endpoint) const;

    // Faults.
    void StallNextControls(int count);
    void TimeOutNextControls(int count);
    void AnswerZeroBytes(int count); // device-to-host data stages
    void FailInPackets(uint64_t first, uint64_t count, USBD_STATUS status);
    void ZeroLengthInPackets(uint64_t first, uint64_t count);
    void OddLengthInPackets(uint64_t first, uint64_t count);
    void UnplugAtFrame(ULONG frame);

    // SimUsbDevice
    SimUsbAnswer Control(const WDF_USB_CONTROL_SETUP_PACKET& setup, uint8_t* data) override;
    void SetConfiguration(UCHAR value) override;
    void SetInterface(UCHAR interfaceNumber, UCHAR alternate) override;
    SimUsbAnswer IsochIn(UCHAR endpoint, uint64_t interval, uint8_t* buffer,
                         size_t capacity) override;
    SimUsbAnswer IsochOut(UCHAR endpoint, uint64_t interval, const uint8_t* data,
                          size_t length) override;
    SimUsbAnswer BulkIn(UCHAR endpoint, uint8_t* buffer, size_t capacity) override;
    SimUsbAnswer BulkOut(UCHAR endpoint, const uint8_t* data, size_t length) override;
    bool ConnectedAt(ULONG frame) const override;

private:
    struct Range {
        uint64_t first = 0, count = 0;
        bool Has(uint64_t k) const { return k >= first && k - first < count; }
    };
    uint64_t PacketIndex(const IsochEndpoint& e, uint64_t interval) const;
    double PacketsPerSecond(const IsochEndpoint& e) const;
    int32_t CaptureSample(uint64_t frame, unsigned channel) const;
    int32_t LoopedSample(uint64_t frame, unsigned channel) const;
    void PlayLooped(uint64_t interval, const uint8_t* data, size_t frames);
    SimUsbAnswer StandardRequest(const WDF_USB_CONTROL_SETUP_PACKET& s, uint8_t* data);
    SimUsbAnswer ClassRequest(const WDF_USB_CONTROL_SETUP_PACKET& s, uint8_t* data);
    bool StreamingAlternate(InterfaceRole role) const;

    DeviceLayout layout_;
    mutable std::mutex mutex_;
    double driftPpm_ = 0;
    CaptureSource source_ = CaptureSource::Counter;
    double frequency_ = 1000, amplitude_ = 0.5;
    uint64_t impulseFrame_ = 0;
    uint32_t clockRate_;
    std::map<uint8_t, int> alternates_;
    std::vector<WDF_USB_CONTROL_SETUP_PACKET> controlLog_;
    bool acceptNumberOnly_ = false;
    int stallControls_ = 0, timeOutControls_ = 0, zeroAnswers_ = 0;
    Range failIn_, zeroIn_, oddIn_;
    USBD_STATUS failStatus_ = USBD_STATUS_CRC;
    ULONG unplugFrame_ = 0;
    std::vector<std::vector<int32_t>> rendered_;
    SinkStats sink_;
    bool sinkStarted_ = false;
    uint64_t lastOutPacket_ = 0;
    uint64_t capturePackets_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> bulkIn_, bulkOut_;
    bool loopback_ = false;
    uint64_t loopDelay_ = 0;
    bool loopStarted_ = false;
    uint64_t loopBase_ = 0;   // device frame of the first played frame
    uint64_t loopPlayed_ = 0; // frames played since
    std::vector<int32_t> loopRing_; // kLoopbackFrames x render channels
};

} // namespace simm
