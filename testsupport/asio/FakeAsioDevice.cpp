#include "FakeAsioDevice.h"

#include <algorithm>
#include <new>
#include <cstring>

#include <kx/KxAsioBuffer.h>
#include <kx/KxMessages.h>

#include "AsioSharedWords.h"

namespace {

constexpr int32_t kRefused = static_cast<int32_t>(0xC0000010u); // invalid device request

ConduixStatus KX_CONDUIX_CALL MessageCall(void* pipe, const void* request, void* reply,
                                          uint32_t replySize, uint32_t* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    if (pipe == nullptr || request == nullptr) {
        return -4;
    }
    return static_cast<FakeAsioDevice*>(pipe)->HandleMessage(request, reply, replySize,
                                                             bytesReturned);
}

// Only the message export is the fake's; the driver core calls nothing else.
ConduixApi MakeApi() {
    ConduixApi api{};
    api.Message = &MessageCall;
    return api;
}

const ConduixApi kApi = MakeApi();

template <typename T> T Read(const uint8_t* p, size_t offset) {
    T value;
    std::memcpy(&value, p + offset, sizeof(value));
    return value;
}

template <typename T> void Write(uint8_t* p, size_t offset, T value) {
    std::memcpy(p + offset, &value, sizeof(value));
}

} // namespace

FakeAsioDevice::FakeAsioDevice()
    : _area(static_cast<uint8_t*>(::operator new (kAsioAreaSize, std::align_val_t{4096}))) {
    std::memset(_area, 0, kAsioAreaSize);
}

FakeAsioDevice::~FakeAsioDevice() {
    ::operator delete (_area, std::align_val_t{4096});
}

const ConduixApi& FakeAsioDevice::Api() const {
    return kApi;
}

bool FakeAsioDevice::Open(void** pipe) {
    std::lock_guard<std::mutex> guard(_lock);
    if (openFails) {
        return false;
    }
    _open = true;
    *pipe = this;
    return true;
}

void FakeAsioDevice::Close(void* pipe) {
    std::lock_guard<std::mutex> guard(_lock);
    _open = false;
    _started = false;
}

std::vector<uint32_t> FakeAsioDevice::SentIds() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _sent;
}

size_t FakeAsioDevice::CountSent(uint32_t id) const {
    std::lock_guard<std::mutex> guard(_lock);
    return static_cast<size_t>(std::count(_sent.begin(), _sent.end(), id));
}

void FakeAsioDevice::ClearSent() {
    std::lock_guard<std::mutex> guard(_lock);
    _sent.clear();
}

bool FakeAsioDevice::Started() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _started;
}

int32_t FakeAsioDevice::HandleMessage(const void* request, void* reply, uint32_t replySize,
                                      uint32_t* bytesReturned) {
    std::lock_guard<std::mutex> guard(_lock);
    const auto* in = static_cast<const uint8_t*>(request);
    const uint32_t size = Read<uint32_t>(in, 0);
    const uint32_t id = Read<uint32_t>(in, 4);
    _sent.push_back(id);
    if (!_open || size < kMessageHeaderSize) {
        return kRefused;
    }
    // The request is read whole before the reply overwrites the same buffer.
    uint8_t payload[64] = {};
    std::memcpy(payload, in, std::min<uint32_t>(size, sizeof(payload)));
    uint32_t returned = 0;
    int32_t status =
        Answer(id, static_cast<uint8_t*>(reply), replySize, &returned, payload, size, size);
    if (status == 0 && returned != 0) {
        auto it = _replies.find(id);
        Reply how = it == _replies.end() ? Reply::Normal : it->second;
        if (how == Reply::WrongSize) {
            Write<uint32_t>(static_cast<uint8_t*>(reply), 0, returned + 4);
        } else if (how == Reply::WrongId) {
            Write<uint32_t>(static_cast<uint8_t*>(reply), 4, id + 1);
        } else if (how == Reply::ShortCount) {
            returned -= 4;
        }
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = status == 0 ? returned : 0;
    }
    return status;
}

int32_t FakeAsioDevice::Answer(uint32_t id, uint8_t* reply, uint32_t replySize, uint32_t* returned,
                               const uint8_t* payload, uint32_t size, uint32_t requestSize) {
    auto it = _replies.find(id);
    if (it != _replies.end() && it->second == Reply::Fail) {
        if (id == IM_ASIO_SHARED_BUFFER_READY) {
            StoreSharedWord(_area, offsetof(AsioBufferHeader, ack), kAsioBufferAck);
        }
        return kRefused;
    }
    auto answer = [&](uint32_t bytes, auto fill) -> int32_t {
        if (reply == nullptr || replySize < bytes) {
            return kRefused;
        }
        std::memset(reply, 0, bytes);
        Write<uint32_t>(reply, 0, bytes);
        Write<uint32_t>(reply, 4, id);
        fill(reply);
        *returned = bytes;
        return 0;
    };
    switch (id) {
    case IM_ASIO_GET_FORMAT:
        return answer(20, [&](uint8_t* r) {
            Write<uint32_t>(r, 12, bitDepth);
            Write<uint32_t>(r, 16, sampleRate);
        });
    case IM_ASIO_SET_FORMAT:
        if (requestSize < 20) {
            return kRefused;
        }
        lastSetBits = Read<uint32_t>(payload, 12);
        lastSetRate = Read<uint32_t>(payload, 16);
        bitDepth = lastSetBits;
        sampleRate = lastSetRate;
        return 0;
    case IM_ASIO_GET_BUFFER_BOUNDS: {
        const uint32_t bytes = replySize >= 28 ? 28 : 24;
        return answer(bytes, [&](uint8_t* r) {
            Write<uint32_t>(r, 12, minFrames);
            Write<uint32_t>(r, 16, maxFrames);
            Write<uint32_t>(r, 20, preferredFrames);
        });
    }
    case IM_ASIO_GET_LATENCIES:
        return answer(20, [&](uint8_t* r) {
            Write<uint32_t>(r, 12, inputLatency);
            Write<uint32_t>(r, 16, outputLatency);
        });
    case IM_AUDIO_GET_PPQ:
        return answer(16, [&](uint8_t* r) { Write<uint32_t>(r, 12, packetsPerQuantum); });
    case IM_ASIO_GET_SHARED_BUFFER:
        return answer(24, [&](uint8_t* r) {
            Write<uint32_t>(r, 12, sharedSize);
            Write<uint64_t>(r, 16, nullArea ? 0 : reinterpret_cast<uintptr_t>(_area));
        });
    case IM_GET_DRIVER_DASHBOARD:
        return answer(24, [&](uint8_t* r) { Write<uint32_t>(r, 12, 12296); });
    case IM_ASIO_SHARED_BUFFER_READY:
        return Attach();
    case IM_ASIO_START:
        if (LoadSharedWord(_area, offsetof(AsioBufferHeader, ack)) != kAsioBufferAck) {
            return kRefused;
        }
        // The device restarts its input positions; output positions run on.
        _inputWritePos = 0;
        _framesAtStart = _inputFrames;
        StoreSharedWord(_area, offsetof(AsioBufferHeader, inputWritePos), 0);
        _started = true;
        return 0;
    case IM_ASIO_STOP:
        _started = false;
        return 0;
    default:
        return kRefused;
    }
}

int32_t FakeAsioDevice::Attach() {
    StoreSharedWord(_area, offsetof(AsioBufferHeader, ack), kAsioBufferAck);
    if (refuseReadyAfterAck) {
        return kRefused;
    }
    const auto* header = reinterpret_cast<const AsioBufferHeader*>(_area);
    if (header->version != kAsioBufferVersion) {
        return kRefused;
    }
    const uint32_t inputs = header->inputCount;
    const uint32_t outputs = header->outputCount;
    if (inputs > 200 || outputs > 200) {
        return kRefused;
    }
    std::vector<Ring> in, out;
    for (uint32_t i = 0; i < inputs + outputs; ++i) {
        const uint8_t* d = _area + kAsioHeaderSize + i * kAsioDescriptorSize;
        const bool input = i < inputs;
        const uint32_t offset =
            Read<uint32_t>(d, input ? offsetof(AsioInputChannelDescriptor, ringOffset)
                                    : offsetof(AsioOutputChannelDescriptor, ringOffset));
        const uint32_t bytes =
            Read<uint32_t>(d, input ? offsetof(AsioInputChannelDescriptor, ringBytes)
                                    : offsetof(AsioOutputChannelDescriptor, ringBytes));
        if (bytes == 0 || uint64_t{offset} + bytes > kAsioAreaSize) {
            return kRefused;
        }
        (input ? in : out).push_back(Ring{offset, bytes, input ? 0 : header->bufferBytes});
    }
    _inputs = std::move(in);
    _outputs = std::move(out);
    _outputStreams.assign(_outputs.size(), {});
    _attachedBits = bitDepth;
    _inputWritePos = 0;
    _inputFrames = 0;
    StoreSharedWord(_area, offsetof(AsioBufferHeader, devicePacketsPerQuantum), packetsPerQuantum);
    StoreSharedWord(_area, offsetof(AsioBufferHeader, inputWritePos), 0);
    return 0;
}

uint32_t FakeAsioDevice::InputSample(uint32_t input, uint64_t frame, uint32_t bits) {
    uint32_t v = static_cast<uint32_t>(frame * 2654435761u) ^ (input * 0x85EBCA6Bu) ^
                 static_cast<uint32_t>(frame >> 7);
    return bits >= 32 ? v : v & ((1u << bits) - 1);
}

bool FakeAsioDevice::Step(uint32_t frames) {
    std::lock_guard<std::mutex> guard(_lock);
    if (!_started || _inputs.empty()) {
        return false;
    }
    const uint32_t sampleBytes = _attachedBits / 8;
    const uint32_t ringBytes = _inputs[0].bytes;
    for (uint32_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < _inputs.size(); ++i) {
            uint32_t v = InputSample(static_cast<uint32_t>(i), _inputFrames + f, _attachedBits);
            std::memcpy(_area + _inputs[i].offset + _inputWritePos, &v, sampleBytes);
        }
        _inputWritePos += sampleBytes;
        if (_inputWritePos >= ringBytes) {
            _inputWritePos = 0;
            StoreSharedWord(_area, offsetof(AsioBufferHeader, wrapCount),
                            LoadSharedWord(_area, offsetof(AsioBufferHeader, wrapCount)) + 1);
        }
    }
    _inputFrames += frames;
    StoreSharedWord(_area, offsetof(AsioBufferHeader, inputWritePos), _inputWritePos);
    for (size_t o = 0; readOutputs && o < _outputs.size(); ++o) {
        Ring& ring = _outputs[o];
        for (uint32_t b = 0; b < frames * sampleBytes; ++b) {
            _outputStreams[o].push_back(_area[ring.offset + ring.position]);
            if (++ring.position >= ring.bytes) {
                ring.position = 0;
            }
        }
    }
    AddPendingQuantum(_area);
    return true;
}

void FakeAsioDevice::ScribbleInputs(uint32_t bytes, uint8_t value) {
    std::lock_guard<std::mutex> guard(_lock);
    for (const Ring& ring : _inputs) {
        std::memset(_area + ring.offset, value, std::min(bytes, ring.bytes));
    }
}

std::vector<uint8_t> FakeAsioDevice::OutputStream(size_t output) const {
    std::lock_guard<std::mutex> guard(_lock);
    return output < _outputStreams.size() ? _outputStreams[output] : std::vector<uint8_t>{};
}

uint64_t FakeAsioDevice::InputFramesWritten() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _inputFrames;
}

uint64_t FakeAsioDevice::FramesAtStart() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _framesAtStart;
}
