/*
 * Plays the Conduix library and the audio device behind it: a table of functions passes driver
 * calls to a FakeAsioDevice, which logs them, applies the status or reply the test chose and
 * answers from its own fields. The usual path is Load, Init, OpenPipe and then messages. The
 * buffer-ready message reads the ring layout from the shared area, START requires its ack, and
 * Step then fills the input rings and drains the output rings. One non-recursive mutex guards
 * logs, counters and rings; LibraryCall, Answer and Attach expect it to be held already.
 */
#include "FakeAsioDevice.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <cstring>

#include <kx/KxAsioBuffer.h>
#include <kx/KxConduixRecords.h>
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
    // The pipe handle is the fake's own address, as OpenPipe handed it out, so messages reach
    // their device without consulting s_loaded.
    return static_cast<FakeAsioDevice*>(pipe)->HandleMessage(request, reply, replySize,
                                                             bytesReturned);
}

// The table holds plain function pointers, which can't carry an object, so calls without a usable
// pipe argument find their fake here. With several fakes, the one loaded last receives them.
std::atomic<FakeAsioDevice*> s_loaded{nullptr};

// Every export but Message goes to the loaded fake, which refuses it like the
// library does without a manager when there is none.
template <typename F> ConduixStatus OnLoaded(F&& call) {
    FakeAsioDevice* device = FakeAsioDevice::Loaded();
    return device == nullptr ? -1 : call(*device);
}

ConduixApi MakeApi() {
    ConduixApi api{};
    api.Message = &MessageCall;
    api.Init = []() { return OnLoaded([](FakeAsioDevice& d) { return d.Init(); }); };
    api.Cleanup = []() {
        return OnLoaded([](FakeAsioDevice& d) { return d.Cleanup(); });
    };
    api.GetVersion = [](uint32_t* version) -> ConduixStatus {
        if (version == nullptr) {
            return -4;
        }
        *version = 0x02000063;
        return 0;
    };
    api.GetDescriptorCount = [](uint32_t* count, uint32_t* recordSize) {
        return OnLoaded([&](FakeAsioDevice& d) { return d.GetDescriptorCount(count, recordSize); });
    };
    api.GetDescriptors = [](void* buffer, uint32_t bytes) {
        return OnLoaded([&](FakeAsioDevice& d) { return d.GetDescriptors(buffer, bytes); });
    };
    api.OpenPipe = [](uint32_t id, void** pipe) {
        return OnLoaded([&](FakeAsioDevice& d) { return d.OpenPipe(id, pipe); });
    };
    api.ClosePipe = [](void* pipe) {
        return OnLoaded([&](FakeAsioDevice& d) { return d.ClosePipe(pipe); });
    };
    api.GetApplicationId = [](void* pipe, uint32_t* appId) -> ConduixStatus {
        return -3;
    };
    api.RegisterCallback = [](void* pipe, ConduixCallback function, void* context, uint32_t id,
                              uint32_t key) {
        return OnLoaded(
            [&](FakeAsioDevice& d) { return d.RegisterCallback(pipe, function, context, id); });
    };
    api.GetDevCapsSize = [](void* pipe, uint32_t* size) {
        return OnLoaded([&](FakeAsioDevice& d) { return d.GetDevCapsSize(pipe, size); });
    };
    api.GetDevCaps = [](void* pipe, void* buffer, uint32_t size) {
        return OnLoaded([&](FakeAsioDevice& d) { return d.GetDevCaps(pipe, buffer, size); });
    };
    return api;
}

const ConduixApi kApi = MakeApi();

template <typename T> T Read(const uint8_t* p, size_t offset) {
    T value;
    // Copying bytes avoids alignment and aliasing trouble, as fields are read at arbitrary offsets
    // of a raw buffer.
    std::memcpy(&value, p + offset, sizeof(value));
    return value;
}

template <typename T> void Write(uint8_t* p, size_t offset, T value) {
    std::memcpy(p + offset, &value, sizeof(value));
}

} // namespace

FakeAsioDevice::FakeAsioDevice()
    : _area(static_cast<uint8_t*>(::operator new (kAsioAreaSize, std::align_val_t{4096}))) {
    // Zeroed so that a new area carries no ack; START is refused until a buffer-ready message has
    // stored one.
    std::memset(_area, 0, kAsioAreaSize);
}

FakeAsioDevice::~FakeAsioDevice() {
    ::operator delete (_area, std::align_val_t{4096});
}

FakeAsioDevice* FakeAsioDevice::Loaded() {
    return s_loaded.load();
}

const ConduixApi* FakeAsioDevice::Load() {
    std::lock_guard<std::mutex> guard(_lock);
    _calls.emplace_back("load");
    if (loadFails) {
        return nullptr;
    }
    // Only successful loads are counted, while the call log above also keeps the failed ones.
    ++_loads;
    s_loaded.store(this);
    return &kApi;
}

void FakeAsioDevice::Unload() {
    std::lock_guard<std::mutex> guard(_lock);
    _calls.emplace_back("unload");
    ++_unloads;
    // The exchange needs a modifiable expected value. It clears the pointer only while this fake
    // is still the loaded one, so unloading an older fake doesn't disconnect a newer one.
    FakeAsioDevice* self = this;
    s_loaded.compare_exchange_strong(self, nullptr);
}

void FakeAsioDevice::SetStatus(Call call, int32_t status) {
    std::lock_guard<std::mutex> guard(_lock);
    _statuses[call] = status;
}

// Logs the call and returns the status set by SetStatus, or 0 when none was set. The caller must
// hold _lock, and decides for itself what a failing status still changes.
int32_t FakeAsioDevice::LibraryCall(Call call, const char* name) {
    _calls.emplace_back(name);
    auto it = _statuses.find(call);
    return it == _statuses.end() ? 0 : it->second;
}

int32_t FakeAsioDevice::Init() {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::Init, "ConduixInit");
    // With -2 no user is counted; with any other status, failures included, the caller owes one
    // Cleanup.
    if (status != -2) {
        ++_users; // a failed start still counts its user
    }
    return status;
}

int32_t FakeAsioDevice::Cleanup() {
    std::lock_guard<std::mutex> guard(_lock);
    _calls.emplace_back("ConduixCleanup");
    ++_cleanups;
    // A surplus Cleanup is still logged and counted but leaves the user count at zero, so an
    // unbalanced driver shows up in Cleanups().
    if (_users == 0) {
        return -1;
    }
    --_users;
    return 0;
}

int32_t FakeAsioDevice::GetDescriptorCount(uint32_t* count, uint32_t* recordSize) {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::GetDescriptorCount, "ConduixGetDescriptorCount");
    *count = 0;
    *recordSize = 0;
    // Without a user this wins over whatever status was configured, and both outputs stay zero.
    if (_users == 0) {
        return -1;
    }
    if (status == 0) {
        *count = static_cast<uint32_t>(listed.size());
        *recordSize = sizeof(ConduixDeviceInfo);
    }
    return status;
}

int32_t FakeAsioDevice::GetDescriptors(void* buffer, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::GetDescriptors, "ConduixGetDescriptors");
    if (status != 0) {
        return status;
    }
    // Room is required for every listed device, even when recordsWritten makes the loop stop
    // sooner. With three listed and recordsWritten at 2, the third record keeps the caller's bytes
    // and the call still returns 0.
    if (bytes < listed.size() * sizeof(ConduixDeviceInfo)) {
        return -4;
    }
    for (size_t i = 0; i < listed.size() && i < recordsWritten; ++i) {
        ConduixDeviceInfo info{};
        info.size = sizeof(info);
        info.id = listed[i].id;
        info.vendorId = 0x3A7C;
        info.productId = listed[i].productId;
        std::memcpy(static_cast<uint8_t*>(buffer) + i * sizeof(info), &info, sizeof(info));
    }
    return 0;
}

int32_t FakeAsioDevice::OpenPipe(uint32_t id, void** pipe) {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::OpenPipe, "ConduixOpenPipe");
    *pipe = nullptr;
    // Only negative statuses stop the open. A positive one goes on to open the pipe and is
    // returned as it is.
    if (status < 0) {
        return status;
    }
    if (openFails) {
        return -1;
    }
    _lastOpenedId = id;
    // With nullPipe set the call reports its status as usual but hands out no handle and counts no
    // pipe, so there is nothing to close.
    if (!nullPipe) {
        ++_openPipes;
        _open = true;
        *pipe = this;
    }
    return status;
}

int32_t FakeAsioDevice::ClosePipe(void* pipe) {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::ClosePipe, "ConduixClosePipe");
    if (pipe != this || _openPipes == 0) {
        return -103;
    }
    // The pipe is closed even when the configured status is a failure. Closing the last one also
    // stops streaming, but the attached rings and positions stay.
    if (--_openPipes == 0) {
        _open = false;
        _started = false;
    }
    return status;
}

int32_t FakeAsioDevice::RegisterCallback(void* pipe, ConduixCallback function, void* context,
                                         uint32_t id) {
    std::lock_guard<std::mutex> guard(_lock);
    // Removal is logged under its own name, so a test can check where in the call order it came.
    int32_t status = LibraryCall(Call::RegisterCallback,
                                 function != nullptr ? "ConduixRegisterCallback"
                                                     : "ConduixRegisterCallback(null)");
    if (pipe != this || id != IM_ASIO_CALLBACK) {
        return -103;
    }
    // A failing status leaves the earlier registration in force, also when the driver was trying
    // to remove it.
    if (status == 0) {
        _callback = function;
        _callbackContext = function != nullptr ? context : nullptr;
        _changed.notify_all();
    }
    return status;
}

int32_t FakeAsioDevice::GetDevCapsSize(void* pipe, uint32_t* size) {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::GetDevCapsSize, "ConduixGetDevCapsSize");
    *size = status == 0 ? capsSize : 0;
    return pipe == this ? status : -103;
}

int32_t FakeAsioDevice::GetDevCaps(void* pipe, void* buffer, uint32_t size) {
    std::lock_guard<std::mutex> guard(_lock);
    int32_t status = LibraryCall(Call::GetDevCaps, "ConduixGetDevCaps");
    if (size < 156) {
        return -4;
    }
    // The fill happens whatever status is returned, so a failed call also alters the buffer once
    // the size is accepted.
    std::memset(buffer, 0xCA, 156);
    return pipe == this ? status : -103;
}

int FakeAsioDevice::Loads() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _loads;
}

int FakeAsioDevice::Unloads() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _unloads;
}

int FakeAsioDevice::LibraryUsers() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _users;
}

int FakeAsioDevice::Cleanups() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _cleanups;
}

int FakeAsioDevice::OpenPipes() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _openPipes;
}

uint32_t FakeAsioDevice::LastOpenedId() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _lastOpenedId;
}

bool FakeAsioDevice::CallbackRegistered() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _callback != nullptr;
}

std::vector<std::string> FakeAsioDevice::Calls() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _calls;
}

bool FakeAsioDevice::FireCallback(const void* message) {
    ConduixCallback function;
    void* context;
    {
        // The pair is copied under the lock but called outside it, because the callback may send
        // messages or unregister, and both take this same mutex. A removal that lands after the
        // copy doesn't stop this one call.
        std::lock_guard<std::mutex> guard(_lock);
        function = _callback;
        context = _callbackContext;
    }
    if (function == nullptr) {
        return false;
    }
    function(context, message);
    return true;
}

void FakeAsioDevice::AwaitUnregistration() {
    std::unique_lock<std::mutex> guard(_lock);
    // Returns at once when nothing is registered; otherwise it waits without a time limit for a
    // successful removal.
    _changed.wait(guard, [&] { return _callback == nullptr; });
}

void FakeAsioDevice::AwaitSent(uint32_t id) {
    std::unique_lock<std::mutex> guard(_lock);
    // Looks at the whole log since the last ClearSent, so an id sent earlier satisfies it
    // immediately. Clear the log first to wait for a new message.
    _changed.wait(guard, [&] { return std::find(_sent.begin(), _sent.end(), id) != _sent.end(); });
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
    // Logged before any check, so refused messages count as sent too.
    _sent.push_back(id);
    _changed.notify_all();
    if (!_open || size < kMessageHeaderSize) {
        return kRefused;
    }
    // The request is read whole before the reply overwrites the same buffer.
    uint8_t payload[64] = {};
    // At most 64 bytes are kept and a shorter request is padded with zeros: a 20-byte one leaves
    // the last 44 at zero.
    std::memcpy(payload, in, std::min<uint32_t>(size, sizeof(payload)));
    uint32_t returned = 0;
    int32_t status =
        Answer(id, static_cast<uint8_t*>(reply), replySize, &returned, payload, size, size);
    // Spoiled replies apply only to answers that carry data, so START, STOP and SET_FORMAT ignore
    // these modes. For a 20-byte answer, WrongSize writes 24 into the size field, while ShortCount
    // leaves 20 there and reports 16 bytes returned.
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
        // The ack is stored even though the request fails, so the driver meets a set ack together
        // with an error status.
        if (id == IM_ASIO_SHARED_BUFFER_READY) {
            StoreSharedWord(_area, offsetof(AsioBufferHeader, ack), kAsioBufferAck);
        }
        return kRefused;
    }
    // Builds a reply: the buffer is zeroed, size and id go into the first eight bytes, and fill
    // adds the payload from offset 12. Fields that fill leaves alone read as zero, and a buffer
    // that is too small is refused untouched.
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
        // Later GET_FORMAT replies show the new format, but the rings keep the sample width taken
        // at the last attach.
        bitDepth = lastSetBits;
        sampleRate = lastSetRate;
        return 0;
    case IM_ASIO_GET_BUFFER_BOUNDS: {
        // The longer form is used when it fits; its last four bytes stay zero. A buffer of 24 to
        // 27 bytes gets the 24-byte form, and a smaller one is refused.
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
            // The area's address is passed as a 64-bit value at offset 16, which makes the reply
            // 24 bytes. With nullArea the request succeeds but the address is null.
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
        // The frame count isn't reset, so the sample pattern runs on. After 480 frames and a
        // restart, the start of each input ring receives frame 480, and this value lets a test
        // line the two up.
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
    // Stored before the layout is checked, so a refused layout leaves the ack set as well.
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
    // Built aside and moved in only after every descriptor has passed, so a refused layout keeps
    // the previous rings.
    std::vector<Ring> in, out;
    for (uint32_t i = 0; i < inputs + outputs; ++i) {
        // Input descriptors come first and outputs follow directly: with two inputs, index 2 is
        // the first output.
        const uint8_t* d = _area + kAsioHeaderSize + i * kAsioDescriptorSize;
        const bool input = i < inputs;
        const uint32_t offset =
            Read<uint32_t>(d, input ? offsetof(AsioInputChannelDescriptor, ringOffset)
                                    : offsetof(AsioOutputChannelDescriptor, ringOffset));
        const uint32_t bytes =
            Read<uint32_t>(d, input ? offsetof(AsioInputChannelDescriptor, ringBytes)
                                    : offsetof(AsioOutputChannelDescriptor, ringBytes));
        // The sum is taken in 64 bits, since an offset of 0xFFFFFFF0 plus 0x20 bytes would wrap to
        // 0x10 in 32 bits and pass.
        if (bytes == 0 || uint64_t{offset} + bytes > kAsioAreaSize) {
            return kRefused;
        }
        (input ? in : out).push_back(Ring{offset, bytes, input ? 0 : header->bufferBytes});
    }
    _inputs = std::move(in);
    _outputs = std::move(out);
    // Captured output starts empty with each attach. START and STOP don't clear it.
    _outputStreams.assign(_outputs.size(), {});
    // Fixes the sample width for Step until the next attach, whatever SET_FORMAT does in between.
    _attachedBits = bitDepth;
    _inputWritePos = 0;
    _inputFrames = 0;
    StoreSharedWord(_area, offsetof(AsioBufferHeader, devicePacketsPerQuantum), packetsPerQuantum);
    StoreSharedWord(_area, offsetof(AsioBufferHeader, inputWritePos), 0);
    return 0;
}

// Depends only on its arguments, so a test can compute the sample it expects at any frame. Input
// 0, frame 1 at 16 bits gives 0x9E3779B1 masked to 0x79B1.
uint32_t FakeAsioDevice::InputSample(uint32_t input, uint64_t frame, uint32_t bits) {
    uint32_t v = static_cast<uint32_t>(frame * 2654435761u) ^ (input * 0x85EBCA6Bu) ^
                 static_cast<uint32_t>(frame >> 7);
    // A full-width sample skips the mask because shifting a 32-bit value by 32 is undefined.
    return bits >= 32 ? v : v & ((1u << bits) - 1);
}

bool FakeAsioDevice::Step(uint32_t frames) {
    std::lock_guard<std::mutex> guard(_lock);
    // A layout without inputs can't be stepped, even when it has outputs, as the first input ring
    // sets the wrap point.
    if (!_started || _inputs.empty()) {
        return false;
    }
    const uint32_t sampleBytes = _attachedBits / 8;
    // One write position serves all inputs, so their rings must be equally long. With 1024 bytes
    // and 16-bit samples it returns to zero after 512 frames.
    const uint32_t ringBytes = _inputs[0].bytes;
    for (uint32_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < _inputs.size(); ++i) {
            uint32_t v = InputSample(static_cast<uint32_t>(i), _inputFrames + f, _attachedBits);
            // Copies the low bytes of the value, so a 24-bit sample takes three bytes on a
            // little-endian machine.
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
    // Published once, after the samples of the whole step are in the rings, while wrapCount has
    // already moved inside the loop.
    StoreSharedWord(_area, offsetof(AsioBufferHeader, inputWritePos), _inputWritePos);
    // With readOutputs off the device takes no output: ring positions stand still and nothing is
    // captured, though input goes on.
    for (size_t o = 0; readOutputs && o < _outputs.size(); ++o) {
        Ring& ring = _outputs[o];
        for (uint32_t b = 0; b < frames * sampleBytes; ++b) {
            // The first read after an attach starts bufferBytes into the ring. With a 512-byte
            // ring and bufferBytes of 256, the upper half is captured first and then the lower.
            _outputStreams[o].push_back(_area[ring.offset + ring.position]);
            if (++ring.position >= ring.bytes) {
                ring.position = 0;
            }
        }
    }
    // Added last, when the input position is stored and the output for this step has been taken.
    AddPendingQuantum(_area);
    return true;
}

void FakeAsioDevice::ScribbleInputs(uint32_t bytes, uint8_t value) {
    std::lock_guard<std::mutex> guard(_lock);
    for (const Ring& ring : _inputs) {
        // Overwrites from the start of each ring, not from the write position, and stops at the
        // ring's end. Positions and counts don't change.
        std::memset(_area + ring.offset, value, std::min(bytes, ring.bytes));
    }
}

std::vector<uint8_t> FakeAsioDevice::OutputStream(size_t output) const {
    std::lock_guard<std::mutex> guard(_lock);
    // Returns a copy of everything captured since the last attach, or nothing for an output that
    // doesn't exist.
    return output < _outputStreams.size() ? _outputStreams[output] : std::vector<uint8_t>{};
}

uint64_t FakeAsioDevice::InputFramesWritten() const {
    std::lock_guard<std::mutex> guard(_lock);
    // Counts from the last attach, across restarts; subtract FramesAtStart() to get the frames
    // since the latest START.
    return _inputFrames;
}

uint64_t FakeAsioDevice::FramesAtStart() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _framesAtStart;
}
