// The simulated pool: tagged, zeroed blocks; blocks from 64 KiB up are backed by a
// memfd so that a process mapping of them can alias the same memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <map>

#include "PoolRegions.h"
#include "SimInternal.h"
#include "ksim/Faults.h"
#include "ksim/Pool.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

// Serves small pool requests from calloc and those at or above this threshold from a shared,
// file-backed mmap, and records each live block in one address-ordered map. ExAllocatePool2 adds
// the record and ExFreePoolWithTag takes it out before releasing the memory; FindPoolRegion uses
// the map's order to turn an inner address into the block that holds it. One mutex guards the map,
// the allocation counter and the folder name. The counter also numbers the blocks, so a caller can
// note AllocationCount and later ask LiveBlocks or CheckNoLeaks about newer blocks only.
constexpr size_t kRegionThreshold = 64 * 1024;

struct Block {
    size_t size;
    ULONG tag;
    // Keeps its defaults (fd -1, null base) for a calloc block; the free path and FindPoolRegion
    // tell the two kinds apart by them.
    PoolRegion region;
    size_t serial;
};

struct PoolState {
    std::mutex mutex;
    std::map<const uint8_t*, Block> blocks;
    // Not lowered by a free, so serials stay unique.
    size_t allocations = 0;
};

PoolState& State() {
    static PoolState* state = new PoolState;
    return *state;
}

std::string& SharedMemoryFolder() {
    static std::string* folder = new std::string;
    return *folder;
}

std::atomic<unsigned> g_nextFile{1};

// A new file in the shared-memory folder, or a memfd when there is none.
int CreateBacking(std::string* file) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        folder = SharedMemoryFolder();
    }
    // *file stays empty here, which tells ReleaseBacking that there is nothing to unlink.
    if (folder.empty())
        return memfd_create("kx-pool", MFD_CLOEXEC);
    *file = Format("%s/kx-pool-%d-%u", folder.c_str(), static_cast<int>(getpid()),
                   g_nextFile.fetch_add(1));
    return open(file->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void ReleaseBacking(int fd, const std::string& file) {
    close(fd);
    if (!file.empty())
        unlink(file.c_str());
}

void* AllocateRegion(size_t size, PoolRegion* region) {
    // Whole pages are mapped while region->size keeps the request: with 4 KiB pages, 70000 bytes
    // map as 73728.
    size_t mapped = ROUND_TO_PAGES(size);
    std::string file;
    int fd = CreateBacking(&file);
    if (fd < 0)
        return nullptr;
    // A new file has length zero; extending it yields zeroed pages, so the block needs no
    // clearing.
    if (ftruncate(fd, static_cast<off_t>(mapped)) != 0) {
        ReleaseBacking(fd, file);
        return nullptr;
    }
    // MAP_SHARED lets a second mapping of the same fd see these bytes.
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ReleaseBacking(fd, file);
        return nullptr;
    }
    region->file = file;
    region->fd = fd;
    region->base = static_cast<uint8_t*>(p);
    region->size = size;
    region->mappedSize = mapped;
    return p;
}

} // namespace

namespace ksim::detail {

bool FindPoolRegion(const void* address, size_t size, PoolRegion* out) {
    PoolState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto p = static_cast<const uint8_t*>(address);
    // Finds the first block that starts after p; the candidate is the one before it. With blocks
    // at 0x1000 and 0x3000, p = 0x1800 finds 0x3000 and steps back to 0x1000, while p = 0x800 has
    // nothing before it.
    auto it = s.blocks.upper_bound(p);
    if (it == s.blocks.begin())
        return false;
    --it;
    if (p + size > it->first + it->second.size)
        return false;
    *out = it->second.region;
    // A calloc block gets its base and size from the record; fd stays -1, so it still counts as
    // not mappable.
    if (out->base == nullptr) {
        out->base = const_cast<uint8_t*>(it->first);
        out->size = it->second.size;
    }
    return true;
}

} // namespace ksim::detail

KPLAT_API PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T size, ULONG tag) {
    if (flags & POOL_FLAG_PAGED)
        CheckIrqlAtMost(APC_LEVEL, "ExAllocatePool2 (paged)");
    else
        CheckIrqlAtMost(DISPATCH_LEVEL, "ExAllocatePool2");
    if (!(flags & (POOL_FLAG_PAGED | POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE))) {
        SimVerifier::Report(SimCheck::Unsupported, "ExAllocatePool2 without a pool type flag");
        return nullptr;
    }
    if (size == 0 || SimFaults::ShouldFail("ExAllocatePool2"))
        return nullptr;
    Block block{size, tag, {}, 0};
    void* p;
    if (size >= kRegionThreshold)
        p = AllocateRegion(size, &block.region);
    else
        p = calloc(1, size);
    if (!p)
        return nullptr;
    PoolState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Numbered under the lock that guards the insertion; a failed allocation uses up no serial.
    block.serial = ++s.allocations;
    s.blocks.emplace(static_cast<const uint8_t*>(p), block);
    return p;
}

KPLAT_API void ExFreePoolWithTag(PVOID p, ULONG tag) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "ExFreePoolWithTag");
    if (!p) {
        SimVerifier::Report(SimCheck::BadPoolFree, "ExFreePoolWithTag of a null pointer");
        return;
    }
    Block block;
    {
        PoolState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.blocks.find(static_cast<const uint8_t*>(p));
        if (it == s.blocks.end()) {
            SimVerifier::Report(SimCheck::BadPoolFree,
                                Format("ExFreePoolWithTag of %p, which is not a live pool block", p));
            return;
        }
        // Tag 0 matches any block, which is what ExFreePool relies on. A mismatch leaves the block
        // allocated.
        if (tag != 0 && tag != it->second.tag) {
            SimVerifier::Report(SimCheck::BadPoolFree,
                                Format("ExFreePoolWithTag of %p with tag %s, allocated with %s", p,
                                       SimPool::TagText(tag).c_str(),
                                       SimPool::TagText(it->second.tag).c_str()));
            return;
        }
        block = it->second;
        // The record goes before the memory does: once released, the address may be handed out
        // again, and emplace would keep a stale entry.
        s.blocks.erase(it);
    }
    if (block.region.fd >= 0) {
        // Mappings are matched by base address, so they are dropped while that address still
        // belongs to this block.
        DropMappingsOfRegion(block.region.base);
        munmap(block.region.base, block.region.mappedSize);
        ReleaseBacking(block.region.fd, block.region.file);
    } else {
        free(p);
    }
}

KPLAT_API void ExFreePool(PVOID p) { ExFreePoolWithTag(p, 0); }

namespace ksim {

std::vector<SimPoolBlock> SimPool::LiveBlocks(size_t sinceSerial) {
    PoolState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<SimPoolBlock> out;
    for (const auto& [address, block] : s.blocks)
        if (block.serial > sinceSerial)
            out.push_back({address, block.size, block.tag, block.serial});
    return out;
}

size_t SimPool::LiveCount() {
    PoolState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.blocks.size();
}

size_t SimPool::AllocationCount() {
    PoolState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.allocations;
}

// Reads the low byte first: 0x31636241 gives 'Abc1'. Unprintable bytes become '?'.
std::string SimPool::TagText(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return "'" + text + "'";
}

bool SimPool::CheckNoLeaks(const std::string& when, size_t sinceSerial) {
    auto blocks = LiveBlocks(sinceSerial);
    for (const auto& b : blocks)
        SimVerifier::Report(SimCheck::PoolLeak,
                            Format("%s: pool block %p of %zu bytes, tag %s, still allocated",
                                   when.c_str(), b.address, b.size, TagText(b.tag).c_str()));
    return blocks.empty();
}

} // namespace ksim

void SimPool::SetSharedMemoryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(State().mutex);
    // Applies to later allocations; existing blocks keep their own file path.
    SharedMemoryFolder() = folder;
}
