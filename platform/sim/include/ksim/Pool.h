// Inspection of the simulated pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksim {

struct SimPoolBlock {
    const void* address;
    size_t size;
    uint32_t tag;
    size_t serial; // allocation number, from 1
};

class SimPool {
public:
    // Live blocks allocated after allocation number sinceSerial.
    static std::vector<SimPoolBlock> LiveBlocks(size_t sinceSerial = 0);
    static size_t LiveCount();
    // Successful allocations since start: the serial of the latest block.
    static size_t AllocationCount();
    // Reports SimCheck::PoolLeak for every live block newer than sinceSerial; true when
    // there is none.
    static bool CheckNoLeaks(const std::string& when, size_t sinceSerial = 0);
    static std::string TagText(uint32_t tag);
    // MDLs allocated by IoAllocateMdl and not yet freed.
    static size_t LiveMdls();
    // Where the memory of large blocks lives: by default anonymous; with a folder (such
    // as one under /dev/shm), each large block allocated from then on is a file there that
    // another program can map, removed when the block is freed. Empty: anonymous again.
    static void SetSharedMemoryFolder(const std::string& folder);
};

} // namespace ksim
