// The device side of the ASIO driver for tests: answers the driver's
// messages on a pipe of its own, owns an ASIO area, and per step moves one
// quantum between the area's rings and its own streams the way the device
// driver does. Replies can be refused or malformed message by message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "AsioPorts.h"

class FakeAsioDevice : public AsioDeviceOpener {
  public:
    enum class Reply { Normal, Fail, WrongSize, WrongId, ShortCount };

    FakeAsioDevice();
    ~FakeAsioDevice() override;

    // AsioDeviceOpener.
    const ConduixApi& Api() const override;
    bool Open(void** pipe) override;
    void Close(void* pipe) override;

    // Configuration (before the driver asks).
    bool openFails = false;
    uint32_t bitDepth = 24;
    uint32_t sampleRate = 48000;
    uint32_t minFrames = 64;
    uint32_t maxFrames = 2048;
    uint32_t preferredFrames = 512;
    uint32_t inputLatency = 258;
    uint32_t outputLatency = 395;
    uint32_t packetsPerQuantum = 4;
    uint32_t sharedSize = 0x1B00000;
    bool nullArea = false;
    bool refuseReadyAfterAck = false;
    // Off where the device's reads would race the driver's writes only
    // because the test's threads keep no real-time pace.
    bool readOutputs = true;
    void SetReply(uint32_t id, Reply reply) { _replies[id] = reply; }

    // What the driver sent, in order.
    std::vector<uint32_t> SentIds() const;
    size_t CountSent(uint32_t id) const;
    void ClearSent();
    // The last IM_ASIO_SET_FORMAT payload.
    uint32_t lastSetBits = 0;
    uint32_t lastSetRate = 0;

    uint8_t* Area() { return _area; }
    bool Started() const;

    // One quantum of frames: writes the counter into every input ring and
    // reads every output ring. False while not started.
    bool Step(uint32_t frames);
    // Writes the counter without telling the driver (stale ring data).
    void ScribbleInputs(uint32_t bytes, uint8_t value);

    // The input sample the counter puts at a frame of an input, as bytes.
    static uint32_t InputSample(uint32_t input, uint64_t frame, uint32_t bits);
    // Everything read from output o since the last READY.
    std::vector<uint8_t> OutputStream(size_t output) const;
    uint64_t InputFramesWritten() const;
    // The counter's frame at the last IM_ASIO_START (it runs on across starts).
    uint64_t FramesAtStart() const;

    // Seen by the message call.
    int32_t HandleMessage(const void* request, void* reply, uint32_t replySize,
                          uint32_t* bytesReturned);

  private:
    struct Ring {
        uint32_t offset;
        uint32_t bytes;
        uint32_t position;
    };

    int32_t Answer(uint32_t id, uint8_t* reply, uint32_t replySize, uint32_t* returned,
                   const uint8_t* payload, uint32_t size, uint32_t requestSize);
    int32_t Attach();

    mutable std::mutex _lock;
    uint8_t* _area;
    std::map<uint32_t, Reply> _replies;
    std::vector<uint32_t> _sent;
    bool _open = false;
    bool _started = false;
    uint32_t _attachedBits = 0;
    uint32_t _inputWritePos = 0;
    uint64_t _inputFrames = 0;
    uint64_t _framesAtStart = 0;
    std::vector<Ring> _inputs;
    std::vector<Ring> _outputs;
    std::vector<std::vector<uint8_t>> _outputStreams;
};
