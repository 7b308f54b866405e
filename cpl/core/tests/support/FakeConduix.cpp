/*
 * Stands in for the Conduix library with a table of plain functions that work on the current
 * FakeConduix object. Load() hands out the table; a call through it goes to F(), which logs the
 * function's name, and is then answered from a preset status or by the member that does the work.
 * Message() logs the request, looks in failWith for a forced failure, and otherwise builds an
 * answer by message id, which replies can spoil. The current object is a single shared pointer, so
 * one fake at a time can be in use, and it must outlive the calls made through the table.
 */
#include "FakeConduix.h"

#include <algorithm>
#include <cstring>

#include <kx/KxMessageIds.h>

namespace {

// The table's functions have no object parameter, so this pointer tells them which fake to use. A
// new object takes it over, and the destructor sets it back to null.
FakeConduix* g_current = nullptr;

// Added to the device id to make a pipe, so that device 0 gets 0x1000 and not null; id 12 gives
// 0x100C.
constexpr uintptr_t kPipeBase = 0x1000;

uint32_t PipeDevice(void* pipe) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pipe) - kPipeBase);
}

// Needs a live FakeConduix, as the pointer is used without a check.
FakeConduix& F(const char* name) {
    g_current->calls.push_back(name);
    return *g_current;
}

ConduixStatus KX_CONDUIX_CALL Cleanup() {
    F("Cleanup");
    return 0;
}
ConduixStatus KX_CONDUIX_CALL ClosePipe(void* pipe) {
    return F("ClosePipe").ClosePipe(pipe);
}
ConduixStatus KX_CONDUIX_CALL GetApplicationId(void*, uint32_t*) {
    F("GetApplicationId");
    return -3;
}
ConduixStatus KX_CONDUIX_CALL GetDescriptorCount(uint32_t* count, uint32_t* recordSize) {
    FakeConduix& f = F("GetDescriptorCount");
    *count = 0;
    *recordSize = 0;
    // A failure leaves both outputs at 0, while a positive status still delivers the count and the
    // record size.
    if (f.countStatus < 0) {
        return f.countStatus;
    }
    *count = static_cast<uint32_t>(f.devices.size());
    *recordSize = f.recordSize;
    return f.countStatus;
}
ConduixStatus KX_CONDUIX_CALL GetDescriptors(void* buffer, uint32_t bytes) {
    return F("GetDescriptors").Descriptors(buffer, bytes);
}
ConduixStatus KX_CONDUIX_CALL GetDevCaps(void*, void*, uint32_t) {
    F("GetDevCaps");
    return -3;
}
ConduixStatus KX_CONDUIX_CALL GetDevCapsSize(void*, uint32_t*) {
    F("GetDevCapsSize");
    return -3;
}
ConduixStatus KX_CONDUIX_CALL GetVersion(uint32_t* version) {
    FakeConduix& f = F("GetVersion");
    *version = f.version;
    return f.versionStatus;
}
ConduixStatus KX_CONDUIX_CALL Init() {
    return F("Init").initStatus;
}
ConduixStatus KX_CONDUIX_CALL Message(void* pipe, const void* request, void* reply, uint32_t replySize,
                                      uint32_t* bytesReturned) {
    // The caller may pass null. The value stays 0 even when a reply is written.
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    return F("Message").Message(pipe, request, reply, replySize);
}
ConduixStatus KX_CONDUIX_CALL OpenPipe(uint32_t id, void** pipe) {
    return F("OpenPipe").OpenPipe(id, pipe);
}
ConduixStatus KX_CONDUIX_CALL RegisterCallback(void*, ConduixCallback, void*, uint32_t, uint32_t) {
    F("RegisterCallback");
    return -3;
}

// Filled by position, so the order here must follow the members of ConduixApi.
const ConduixApi kApi = {Cleanup,    ClosePipe, GetApplicationId, GetDescriptorCount,
                         GetDescriptors, GetDevCaps, GetDevCapsSize, GetVersion,
                         Init,       Message,   OpenPipe,         RegisterCallback};

} // namespace

FakeConduix::FakeConduix() {
    g_current = this;
    // The device driver does not serve the default-format messages.
    failWith[IM_AUDIO_GET_DEFAULT_FORMAT] = -1;
    failWith[IM_AUDIO_SET_DEFAULT_FORMAT] = -1;
}

FakeConduix::~FakeConduix() {
    g_current = nullptr;
}

FakeConduix* FakeConduix::Current() {
    return g_current;
}

int32_t FakeConduix::Load(const ConduixApi** api) {
    // Counts failed attempts too; on failure *api keeps what the caller had in it.
    ++loads;
    if (loadStatus < 0) {
        return loadStatus;
    }
    *api = &kApi;
    return 0;
}

void FakeConduix::Unload() {
    ++unloads;
}

ConduixDeviceInfo FakeConduix::Device(uint32_t id, uint32_t productId, const char16_t* name) {
    ConduixDeviceInfo info{};
    info.size = sizeof(info);
    info.id = id;
    info.vendorId = 0x3A7C;
    info.productId = productId;
    // Stops at the text limit. For a shorter name, the zeroed record supplies the terminator.
    for (uint32_t i = 0; name[i] != 0 && i < kConduixInfoTextMaxChars; ++i) {
        info.productName[i] = name[i];
    }
    return info;
}

int32_t FakeConduix::Descriptors(void* buffer, uint32_t bytes) {
    if (descriptorsStatus != 0) {
        // The list changed (2) or failed: the buffer is not written.
        return descriptorsStatus;
    }
    // The space needed is the number of devices times the record size; a smaller buffer gets -4
    // and is not written.
    if (bytes < devices.size() * recordSize) {
        return -4;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    // A smaller record size cuts the device off, a larger one leaves zeros behind it.
    const uint32_t copy = std::min<uint32_t>(recordSize, sizeof(ConduixDeviceInfo));
    for (size_t i = 0; i < devices.size(); ++i) {
        ConduixDeviceInfo record = devices[i];
        if (recordSize != sizeof(ConduixDeviceInfo)) {
            // Keeps the size field in step with the spacing. At the normal size the field stays as
            // the test set it.
            record.size = recordSize;
        }
        std::memset(out + i * recordSize, 0, recordSize);
        std::memcpy(out + i * recordSize, &record, copy);
    }
    return 0;
}

int32_t FakeConduix::OpenPipe(uint32_t id, void** pipe) {
    *pipe = nullptr;
    if (openFails.count(id) != 0) {
        return -1;
    }
    *pipe = reinterpret_cast<void*>(kPipeBase + id);
    ++openPipes;
    return 0;
}

// Just counts; the pipe is not checked against the ones that were opened.
int32_t FakeConduix::ClosePipe(void*) {
    --openPipes;
    return 0;
}

int32_t FakeConduix::Message(void* pipe, const void* request, void* reply, uint32_t replySize) {
    uint32_t words[8] = {};
    // No request size is passed in, so the reply's size serves for both: the request buffer must
    // hold at least that many bytes, up to 32. Words beyond it stay 0.
    std::memcpy(words, request, std::min<uint32_t>(replySize, sizeof(words)));
    const uint32_t device = PipeDevice(pipe);
    // Word 1 is the message id, word 0 the size and word 3 the first value. Logging comes before
    // the failure check, so refused requests show up in sent too.
    sent.push_back({device, words[1], words[0], words[3]});
    const uint32_t id = words[1];
    auto fail = failWith.find(id);
    if (fail != failWith.end()) {
        return fail->second;
    }
    uint32_t answer[8] = {};
    uint32_t answerSize = 0;
    // emplace keeps a value preset by the test and puts 2 for a device seen for the first time.
    uint32_t& packets = ppq.emplace(device, 2).first->second;
    switch (id) {
    case IM_AUDIO_GET_FORMAT:
        // The size counts the three words in front of the values as well: two values make five
        // words, 20 bytes.
        answerSize = 20, answer[3] = 24, answer[4] = 48000;
        break;
    case IM_AUDIO_GET_PPQ:
        answerSize = 16, answer[3] = packets;
        break;
    case IM_AUDIO_SET_PPQ:
        packets = words[3];
        return 0;
    case IM_ASIO_GET_FORMAT:
        answerSize = 20, answer[3] = 24, answer[4] = 48000;
        break;
    case IM_ASIO_GET_BUFFER_BOUNDS:
        answerSize = 24, answer[3] = 64, answer[4] = 2048, answer[5] = 256;
        break;
    default:
        return 0; // no reply
    }
    answer[0] = answerSize;
    answer[1] = id;
    auto kind = replies.find(id);
    if (kind != replies.end() && kind->second == Reply::WrongId) {
        // The next id stands for a reply that belongs to another request.
        answer[1] = id + 1;
    }
    if (kind != replies.end() && kind->second == Reply::WrongSize) {
        // Changes just the size in the header, to 12 for a 16-byte answer; the whole answer is
        // still copied.
        answer[0] = answerSize - 4;
    }
    // Compares with the true size, so a short buffer fails whatever the header says.
    if (replySize < answerSize) {
        return -1;
    }
    std::memcpy(reply, answer, answerSize);
    return 0;
}

std::vector<uint32_t> FakeConduix::SentPpq() const {
    std::vector<uint32_t> values;
    for (const Sent& s : sent) {
        // Refused writes are included, because they are logged before failWith is looked at.
        if (s.id == IM_AUDIO_SET_PPQ) {
            values.push_back(s.word3);
        }
    }
    return values;
}

size_t FakeConduix::CountCalls(const std::string& name) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}
