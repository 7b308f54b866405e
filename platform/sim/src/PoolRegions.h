// Pool blocks and the shareable memory regions behind the large ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ksim::detail {

// A block of pool memory that can be mapped a second time (at another address).
struct PoolRegion {
    int fd = -1;         // memfd behind the block; -1 for small blocks
    uint8_t* base = nullptr;
    size_t size = 0;     // requested size
    size_t mappedSize = 0;
    std::string file;    // the file behind it, when it is one in the shared-memory folder
};

// The region that contains [address, address + size), or null.
bool FindPoolRegion(const void* address, size_t size, PoolRegion* out);

// Reports and removes the process mappings still made of the region at `base` (a pool
// block being freed).
void DropMappingsOfRegion(const uint8_t* base);

} // namespace ksim::detail
