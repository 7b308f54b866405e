// Simulated processes, the requestor identity of a thread, MDLs and process mappings.
#include <sys/mman.h>

#include <atomic>
#include <map>

#include "PoolRegions.h"
#include "SimInternal.h"
#include "ksim/Faults.h"
#include "ksim/FrameworkHost.h"
#include "ksim/Pool.h"

using namespace ksim;
using namespace ksim::detail;

namespace {

// Tracks simulated processes, MDLs and the second mappings of pool blocks made for those
// processes. An MDL passes from IoAllocateMdl to MmBuildMdlForNonPagedPool, which attaches a copy
// of the pool region, and then to MmMapLockedPagesSpecifyCache, which maps the region's file again
// and records a Mapping. A mapping has to be gone before its MDL, pool block or process; the end
// of any of these takes the leftovers out of the shared table, reports them and unmaps them.
// Failed user mappings leave through a per-thread chain of guard frames.
struct Mapping {
    uint32_t processId;
    // This is what munmap needs; the table's key lies the MDL's byte offset above it.
    void* mapBase;   // page-aligned start of the mmap
    size_t mapSize;
    size_t userSize; // bytes the caller may use from the returned address
    const MDL* mdl;  // the MDL it was made from
    const uint8_t* regionBase; // the pool block behind it
    std::string file;          // the block's file, when it is one
    uint64_t fileOffset;       // of the returned address
};

struct MappingTable {
    std::mutex mutex;
    std::map<const uint8_t*, Mapping> byAddress; // key: the address returned to the caller
    // MDLs allocated and not yet freed, guarded by the same mutex as the mappings.
    size_t liveMdls = 0;
};

MappingTable& Table() {
    static MappingTable* table = new MappingTable;
    return *table;
}

std::atomic<uint32_t> g_nextProcessId{1000};

// Takes the mappings that match out of the table (lock not held).
template <class Match> std::vector<std::pair<const uint8_t*, Mapping>> TakeMappings(Match match) {
    // Entries are removed under the lock and handed back as copies, so callers can report and
    // unmap without holding it and no two callers get the same mapping.
    std::vector<std::pair<const uint8_t*, Mapping>> taken;
    std::lock_guard<std::mutex> lock(Table().mutex);
    for (auto it = Table().byAddress.begin(); it != Table().byAddress.end();) {
        if (match(it->second)) {
            taken.push_back(*it);
            it = Table().byAddress.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Each reported once, then undone so that the fault is not reported again later.
void ReportAndUnmap(const std::vector<std::pair<const uint8_t*, Mapping>>& mappings,
                    const char* what) {
    for (const auto& [address, mapping] : mappings) {
        SimVerifier::Report(SimCheck::MappingMisuse,
                            Format("%s while its mapping %p into process %u is still present",
                                   what, static_cast<const void*>(address), mapping.processId));
        munmap(mapping.mapBase, mapping.mapSize);
    }
}

} // namespace

namespace ksim::detail {

void DropMappingsOfRegion(const uint8_t* base) {
    ReportAndUnmap(TakeMappings([base](const Mapping& m) { return m.regionBase == base; }),
                   "pool block freed");
}

} // namespace ksim::detail

namespace ksim {

// Ids step by four: 1000, 1004, 1008.
SimProcess::SimProcess(std::string name) : id_(g_nextProcessId.fetch_add(4)), name_(std::move(name)) {}

SimProcess::~SimProcess() {
    {
        // A process exit: its pending requests are cancelled and its handles closed.
        SimParticipant participant;
        SimFramework::EndProcess(*this);
    }
    // Collected after EndProcess, so that mappings removed during its cleanup are not reported as
    // left behind.
    auto left = TakeMappings([this](const Mapping& m) { return m.processId == id_; });
    for (auto& [address, mapping] : left) {
        SimVerifier::Report(SimCheck::MappingMisuse,
                            Format("process %s (%u) ends with kernel mapping %p still present",
                                   name_.c_str(), id_, static_cast<const void*>(address)));
        munmap(mapping.mapBase, mapping.mapSize);
    }
}

size_t SimProcess::MappingCount() const {
    std::lock_guard<std::mutex> lock(Table().mutex);
    size_t n = 0;
    for (const auto& [address, mapping] : Table().byAddress)
        n += mapping.processId == id_;
    return n;
}

// The range must lie within one mapping and within userSize; the rest of its last page does not
// count.
bool SimProcess::IsMapped(const void* address, size_t size) const {
    std::lock_guard<std::mutex> lock(Table().mutex);
    auto p = static_cast<const uint8_t*>(address);
    for (const auto& [base, mapping] : Table().byAddress)
        if (mapping.processId == id_ && p >= base && p + size <= base + mapping.userSize)
            return true;
    return false;
}

std::vector<SimMappingView> SimProcess::Mappings() const {
    std::lock_guard<std::mutex> lock(Table().mutex);
    std::vector<SimMappingView> views;
    for (const auto& [base, mapping] : Table().byAddress)
        if (mapping.processId == id_)
            views.push_back({base, mapping.userSize, mapping.file, mapping.fileOffset});
    return views;
}

SimProcess* SimProcess::Current() { return Self().process; }

uint32_t SimProcess::CurrentId() {
    SimProcess* p = Self().process;
    return p ? p->Id() : kSystemProcessId;
}

SimProcessScope::SimProcessScope(SimProcess& process) : SimProcessScope(&process) {}

// Null makes the thread act as the system process. Each scope restores what it found, so nested
// scopes must end in reverse order, on the thread that opened them.
SimProcessScope::SimProcessScope(SimProcess* process) : previous_(Self().process) {
    Self().process = process;
}

SimProcessScope::~SimProcessScope() { Self().process = previous_; }

size_t SimPool::LiveMdls() {
    std::lock_guard<std::mutex> lock(Table().mutex);
    return Table().liveMdls;
}

} // namespace ksim

KPLAT_API HANDLE PsGetCurrentProcessId(void) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(SimProcess::CurrentId()));
}

// The result is the process id in pointer form, the same value PsGetCurrentProcessId gives. It can
// be compared but not dereferenced.
KPLAT_API PEPROCESS PsGetCurrentProcess(void) {
    return reinterpret_cast<PEPROCESS>(static_cast<uintptr_t>(SimProcess::CurrentId()));
}

KPLAT_API PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
    if (length == 0 || SimFaults::ShouldFail("IoAllocateMdl"))
        return nullptr;
    auto* mdl = new MDL{};
    uintptr_t address = reinterpret_cast<uintptr_t>(va);
    // StartVa plus ByteOffset gives va back: with 4 KiB pages, 0x12345678 splits into 0x12345000
    // and 0x678.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~static_cast<uintptr_t>(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
    std::lock_guard<std::mutex> lock(Table().mutex);
    ++Table().liveMdls;
    return mdl;
}

KPLAT_API void IoFreeMdl(PMDL mdl) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "IoFreeMdl");
    if (!mdl) {
        SimVerifier::Report(SimCheck::BadPoolFree, "IoFreeMdl of a null MDL");
        return;
    }
    // Matched by MDL pointer, so this comes before the delete; a later MDL could be given the same
    // address and would seem to own these mappings.
    ReportAndUnmap(TakeMappings([mdl](const Mapping& m) { return m.mdl == mdl; }), "MDL freed");
    delete static_cast<PoolRegion*>(mdl->SimRegion);
    delete mdl;
    std::lock_guard<std::mutex> lock(Table().mutex);
    --Table().liveMdls;
}

KPLAT_API void MmBuildMdlForNonPagedPool(PMDL mdl) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "MmBuildMdlForNonPagedPool");
    PoolRegion region;
    PVOID va = MmGetMdlVirtualAddress(mdl);
    if (!FindPoolRegion(va, mdl->ByteCount, &region)) {
        SimVerifier::Report(SimCheck::MappingMisuse,
                            Format("MmBuildMdlForNonPagedPool: %p (+%u) is not non-paged pool", va,
                                   mdl->ByteCount));
        return;
    }
    // The MDL owns its region copy, so building it a second time replaces the earlier one.
    delete static_cast<PoolRegion*>(mdl->SimRegion);
    // The copy holds the same descriptor number, not a duplicate, so it is usable only while the
    // pool block is live.
    mdl->SimRegion = new PoolRegion(region);
    // Kernel-mode mapping returns this address, and MmUnmapLockedPages compares against it to
    // recognise such a mapping.
    mdl->MappedSystemVa = va;
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

namespace {

thread_local KplatGuardFrame* tGuard = nullptr;

// Skips frames whose handler is already running, so an exception raised inside a handler goes to
// the next outer region instead of jumping back into the same one.
KplatGuardFrame* ActiveGuard() {
    KplatGuardFrame* frame = tGuard;
    while (frame && frame->handling)
        frame = frame->outer;
    return frame;
}

// A user-mode mapping that fails raises; unguarded, the failure is reported and null returned.
PVOID FailUserMapping(NTSTATUS status) {
    // ExRaiseStatus does not return. Without an active frame it would abort, hence the test.
    if (ActiveGuard())
        ExRaiseStatus(status);
    return nullptr;
}

} // namespace

// The caller owns the frame and must keep it alive, with env filled by setjmp, until it leaves the
// region.
KPLAT_API void KplatEnterGuardedRegion(KplatGuardFrame* frame) {
    frame->outer = tGuard;
    tGuard = frame;
}

KPLAT_API void KplatLeaveGuardedRegion(KplatGuardFrame* frame) {
    // Frames of callees that the raise skipped are gone with this one.
    tGuard = frame->outer;
}

KPLAT_API void ExRaiseStatus(NTSTATUS status) {
    KplatGuardFrame* frame = ActiveGuard();
    if (!frame) {
        SimVerifier::Report(SimCheck::UnguardedUserMapping,
                            Format("ExRaiseStatus(0x%08X) outside a guarded region: the system "
                                   "stops with an unhandled exception",
                                   static_cast<unsigned>(status)));
        abort();
    }
    frame->code = status;
    // Set before the jump, so that ActiveGuard passes over this frame while its handler runs.
    frame->handling = true;
    // Drops the inner frames, whose stack storage is no longer valid after the jump.
    tGuard = frame;
    longjmp(frame->env, 1);
}

KPLAT_API PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE,
                                             PVOID, ULONG, ULONG) {
    if (mode == KernelMode) {
        CheckIrqlAtMost(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache (kernel mode)");
        // No new mapping is made; the result is null if the MDL has not been built.
        return mdl->MappedSystemVa;
    }
    if (!CheckIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache (user mode)"))
        return nullptr;
    // Reported even if the mapping then succeeds, because the missing guard matters only on the
    // rare failure. The call goes on.
    if (!ActiveGuard())
        SimVerifier::Report(SimCheck::UnguardedUserMapping,
                            "MmMapLockedPagesSpecifyCache (user mode) outside KPLAT_TRY / "
                            "KPLAT_EXCEPT: a failed mapping raises an exception");
    auto* region = static_cast<PoolRegion*>(mdl->SimRegion);
    if (!region) {
        SimVerifier::Report(SimCheck::MappingMisuse,
                            "MmMapLockedPagesSpecifyCache of an MDL that describes no pages");
        return nullptr;
    }
    if (region->fd < 0) {
        SimVerifier::Report(SimCheck::Unsupported,
                            "user-mode mapping of a pool block under 64 KiB");
        return nullptr;
    }
    // Both failure exits come before the table lock is taken: they may leave by longjmp, which
    // cannot be relied on to release it.
    if (SimFaults::ShouldFail("MmMapLockedPagesSpecifyCache"))
        return FailUserMapping(STATUS_INSUFFICIENT_RESOURCES);
    if (SimProcess::CurrentId() == kSystemProcessId)
        SimVerifier::Report(SimCheck::MappingMisuse,
                            "MmMapLockedPagesSpecifyCache (user mode) in the system process: no "
                            "application can reach this mapping");
    // For an MDL at region base + 0x1234 with 0x1000 bytes and 4 KiB pages, offset is 0x1000 and
    // ByteOffset 0x234. The size 0x1234 rounds up to 0x2000, the caller gets the new base + 0x234,
    // and the recorded file offset is 0x1234. The offset is page-aligned, as mmap requires,
    // because StartVa and the region base both are.
    size_t offset = static_cast<uint8_t*>(mdl->StartVa) - region->base;
    size_t size = ROUND_TO_PAGES(mdl->ByteOffset + mdl->ByteCount);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, region->fd,
                      static_cast<off_t>(offset));
    if (base == MAP_FAILED)
        return FailUserMapping(STATUS_INSUFFICIENT_RESOURCES);
    auto* user = static_cast<uint8_t*>(base) + mdl->ByteOffset;
    std::lock_guard<std::mutex> lock(Table().mutex);
    Table().byAddress[user] = Mapping{SimProcess::CurrentId(), base, size, mdl->ByteCount,
                                      mdl, region->base, region->file, offset + mdl->ByteOffset};
    return user;
}

KPLAT_API void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
    if (baseAddress == mdl->MappedSystemVa) {
        CheckIrqlAtMost(DISPATCH_LEVEL, "MmUnmapLockedPages (kernel mode)");
        return; // a kernel-mode mapping: nothing to undo
    }
    CheckIrqlAtMost(APC_LEVEL, "MmUnmapLockedPages (user mode)");
    Mapping mapping;
    {
        std::lock_guard<std::mutex> lock(Table().mutex);
        auto it = Table().byAddress.find(static_cast<const uint8_t*>(baseAddress));
        if (it == Table().byAddress.end()) {
            SimVerifier::Report(SimCheck::MappingMisuse,
                                Format("MmUnmapLockedPages of %p, which is not mapped", baseAddress));
            return;
        }
        // The entry stays in the table, so the owning process can still unmap it.
        if (it->second.processId != SimProcess::CurrentId()) {
            SimVerifier::Report(
                SimCheck::MappingMisuse,
                Format("MmUnmapLockedPages of %p in process %u; it was mapped into process %u",
                       baseAddress, SimProcess::CurrentId(), it->second.processId));
            return;
        }
        mapping = it->second;
        // Erased before munmap: once the range is free, another thread's mapping could land on the
        // same address and its new entry would be lost.
        Table().byAddress.erase(it);
    }
    // A wrong MDL is reported, but the mapping is still undone.
    if (mapping.mdl != mdl)
        SimVerifier::Report(SimCheck::MappingMisuse,
                            Format("MmUnmapLockedPages of %p with MDL %p; it was mapped from MDL %p",
                                   baseAddress, static_cast<void*>(mdl),
                                   static_cast<const void*>(mapping.mdl)));
    munmap(mapping.mapBase, mapping.mapSize);
}
