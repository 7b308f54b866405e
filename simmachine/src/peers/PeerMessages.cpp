/*
 * Builds the byte buffers peers send: 32-bit words packed back to back, or a message header
 * followed by its payload.
 */
#include "simmachine/peers/PeerMessages.h"

#include <cstring>

#include <kx/KxMessageHeader.h>

namespace simm {

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        std::memcpy(bytes.data() + at, &w, 4);
        at += 4;
    }
    return bytes;
}

std::vector<uint8_t> MessageBytes(uint32_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> message(kMessageHeaderSize + payload.size());
    // The length covers header and payload together, so an empty payload still gives a valid
    // header-only message.
    const MessageHeader header{static_cast<uint32_t>(message.size()), id, 0};
    std::memcpy(message.data(), &header, sizeof(header));
    if (!payload.empty())
        std::memcpy(message.data() + kMessageHeaderSize, payload.data(), payload.size());
    return message;
}

} // namespace simm
