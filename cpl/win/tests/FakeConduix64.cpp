// An installed device-access library for the panel's display tests: one
// device of the panel's family whose packets per quantum start at 2. It keeps
// the values it is sent, for the test that loaded it to read.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include <kx/KxConduixApi.h>
#include <kx/KxMessageIds.h>

namespace {

// The current value: returned by the get message and replaced by the set message.
uint32_t g_ppq = 2;
// The values in the order they came. Only the first 64 are kept, and g_sentCount stops there.
uint32_t g_sent[64];
uint32_t g_sentCount = 0;
int g_openPipes = 0;
int g_users = 0;
// Only its address matters: it is the one valid pipe handle.
char g_pipe;

} // namespace

extern "C" {

ConduixStatus KX_CONDUIX_CALL ConduixInit() {
    // The first user gets 0; one that comes while another is still counted gets 3.
    return g_users++ == 0 ? 0 : 3;
}
ConduixStatus KX_CONDUIX_CALL ConduixCleanup() {
    --g_users;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL ConduixGetVersion(uint32_t* version) {
    *version = 0x02000063;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL ConduixGetDescriptorCount(uint32_t* count, uint32_t* recordSize) {
    *count = 1;
    *recordSize = sizeof(ConduixDeviceInfo);
    return 0;
}
ConduixStatus KX_CONDUIX_CALL ConduixGetDescriptors(void* buffer, uint32_t bytes) {
    // A buffer too small for the one record is refused before anything is written.
    if (bytes < sizeof(ConduixDeviceInfo)) {
        return -4;
    }
    ConduixDeviceInfo info{};
    info.size = sizeof(info);
    info.vendorId = 0x3A7C;
    info.productId = 0xC581;
    const char16_t name[] = u"TORVIX Fake";
    // Copies the terminator too: 11 characters and the zero, 24 bytes. The display test looks for
    // this name in the device list.
    std::memcpy(info.productName, name, sizeof(name));
    std::memcpy(buffer, &info, sizeof(info));
    return 0;
}
ConduixStatus KX_CONDUIX_CALL ConduixOpenPipe(uint32_t id, void** pipe) {
    *pipe = nullptr;
    // The count above is 1, so 0 is the only device id that opens.
    if (id != 0) {
        return -103;
    }
    *pipe = &g_pipe;
    ++g_openPipes;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL ConduixClosePipe(void*) {
    --g_openPipes;
    return 0;
}
// This and the next three calls only fail. They are defined because the panel's loader refuses a
// library that lacks a listed name.
ConduixStatus KX_CONDUIX_CALL ConduixGetApplicationId(void*, uint32_t*) {
    return -3;
}
ConduixStatus KX_CONDUIX_CALL ConduixGetDevCaps(void*, void*, uint32_t) {
    return -3;
}
ConduixStatus KX_CONDUIX_CALL ConduixGetDevCapsSize(void*, uint32_t*) {
    return -3;
}
ConduixStatus KX_CONDUIX_CALL ConduixRegisterCallback(void*, ConduixCallback, void*, uint32_t, uint32_t) {
    return -3;
}
// Handles a request of 32-bit words: the second is the message id and the fourth the value. Only
// getting and setting the packets per quantum are known; others fail.
ConduixStatus KX_CONDUIX_CALL ConduixMessage(void* pipe, const void* request, void* reply, uint32_t replySize,
                                             uint32_t* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    // Refuses a handle that ConduixOpenPipe did not give out, and a reply with no room for three
    // words.
    if (pipe != &g_pipe || replySize < 12) {
        return -1;
    }
    uint32_t words[4] = {};
    // The length comes from replySize, so the request must have at least that many bytes, up to
    // 16.
    std::memcpy(words, request, replySize < 16 ? replySize : 16);
    auto* out = static_cast<uint32_t*>(reply);
    switch (words[1]) {
    case IM_AUDIO_GET_PPQ:
        if (replySize < 16) {
            return -1;
        }
        // The reply has the same layout: its size in bytes, the message id, 0 and the value.
        out[0] = 16, out[1] = IM_AUDIO_GET_PPQ, out[2] = 0, out[3] = g_ppq;
        return 0;
    case IM_AUDIO_SET_PPQ:
        g_ppq = words[3];
        // After 64 values the setting still changes but is no longer recorded.
        if (g_sentCount < 64) {
            g_sent[g_sentCount++] = g_ppq;
        }
        return 0;
    default:
        return -1;
    }
}

// For the test: the values sent, and the pipes still open.
uint32_t KX_CONDUIX_CALL FakeConduixSentPpq(uint32_t* out, uint32_t capacity) {
    // Writes at most capacity values but returns the number kept: with 3 kept and room for 2, it
    // writes 2 and returns 3. The caller must limit its own reading.
    for (uint32_t i = 0; i < g_sentCount && i < capacity; ++i) {
        out[i] = g_sent[i];
    }
    return g_sentCount;
}
int KX_CONDUIX_CALL FakeConduixOpenPipes() {
    return g_openPipes;
}

} // extern "C"
