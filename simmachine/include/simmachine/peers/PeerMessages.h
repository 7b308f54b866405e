// Building the requests the peers send.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace simm {

// Little-endian 32-bit words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words);
// A message: its 12-byte header, then payload.
std::vector<uint8_t> MessageBytes(uint32_t id, const std::vector<uint8_t>& payload);

} // namespace simm
