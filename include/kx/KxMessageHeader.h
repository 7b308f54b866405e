// The 12-byte head of every message, reply and callback message.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct MessageHeader {
    uint32_t size;  // bytes of the whole message, header included
    uint32_t id;    // message id, AVStream message id or callback id
    uint32_t flags; // 0 in requests and replies
};

#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 12);
static_assert(offsetof(MessageHeader, size) == 0);
static_assert(offsetof(MessageHeader, id) == 4);
static_assert(offsetof(MessageHeader, flags) == 8);

inline constexpr uint32_t kMessageHeaderSize = sizeof(MessageHeader);

// The header of a reply: its size, the id of the request it answers, flags 0.
constexpr MessageHeader MakeReplyHeader(uint32_t replySize, uint32_t requestId) {
    return MessageHeader{replySize, requestId, 0};
}
