// The device side of the ASIO driver for tests: the device-access library's
// exports over one list of devices, a pipe of its own that answers the
// driver's messages, an ASIO area, and per step one quantum moved between
// the area's rings and its own streams the way the device driver does.
// Replies can be refused or malformed message by message, exports made to
// fail one by one. One fake is loaded at a time (the exports carry no context).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "AsioPorts.h"

class FakeAsioDevice : public AsioLibraryLoader {
  public:
    enum class Reply { Normal, Fail, WrongSize, WrongId, ShortCount };
    // Exports whose result a test can force.
    enum class Call {
        Init,
        GetDescriptorCount,
        GetDescriptors,
        OpenPipe,
        RegisterCallback,
        GetDevCapsSize,
        GetDevCaps,
        ClosePipe
    };
    struct Listed {
        uint32_t id;
        uint32_t productId;
    };

    FakeAsioDevice();
    ~FakeAsioDevice() override;

    // AsioLibraryLoader.
    const ConduixApi* Load() override;
    void Unload() override;

    // Library configuration (before the driver asks).
    bool loadFails = false;
    bool openFails = false; // ConduixOpenPipe fails with -1
    std::vector<Listed> listed = {{7, 0xC581}};
    uint32_t recordsWritten = UINT32_MAX; // ConduixGetDescriptors writes at most these
    uint32_t capsSize = 156;
    bool nullPipe = false; // ConduixOpenPipe succeeds without a pipe
    void SetStatus(Call call, int32_t status);

    // What the driver did with the library.
    int Loads() const;
    int Unloads() const;
    int LibraryUsers() const; // ConduixInit users not yet cleaned up
    int Cleanups() const;
    int OpenPipes() const;    // opened and not closed
    uint32_t LastOpenedId() const;
    bool CallbackRegistered() const;
    std::vector<std::string> Calls() const; // export names, in order
    // Delivers a message to the id-3 callback as the callback thread does;
    // false when none is registered.
    bool FireCallback(const void* message);
    // Blocks until the id-3 registration has been removed.
    void AwaitUnregistration();
    // Blocks until the driver has sent a message of this id.
    void AwaitSent(uint32_t id);

    // Device configuration (before the driver asks).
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
    // The library's exports but Message.
    int32_t LibraryCall(Call call, const char* name);
    int32_t Init();
    int32_t Cleanup();
    int32_t GetDescriptorCount(uint32_t* count, uint32_t* recordSize);
    int32_t GetDescriptors(void* buffer, uint32_t bytes);
    int32_t OpenPipe(uint32_t id, void** pipe);
    int32_t ClosePipe(void* pipe);
    int32_t RegisterCallback(void* pipe, ConduixCallback function, void* context, uint32_t id);
    int32_t GetDevCapsSize(void* pipe, uint32_t* size);
    int32_t GetDevCaps(void* pipe, void* buffer, uint32_t size);
    static FakeAsioDevice* Loaded();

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
    std::condition_variable _changed;
    std::map<Call, int32_t> _statuses;
    std::vector<std::string> _calls;
    int _loads = 0;
    int _unloads = 0;
    int _users = 0;
    int _cleanups = 0;
    int _openPipes = 0;
    uint32_t _lastOpenedId = 0;
    ConduixCallback _callback = nullptr;
    void* _callbackContext = nullptr;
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
