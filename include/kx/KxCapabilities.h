// The bitmap of supported message ids returned by KX_IOCTL_DEV_CAPS.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kCapabilitiesWordCount = 19;
inline constexpr uint32_t kCapabilitiesIdCount = kCapabilitiesWordCount * 64; // ids 0..1215

#pragma pack(push, 1)

struct CapabilitiesRecord {
    uint32_t size; // sizeof(CapabilitiesRecord)
    uint64_t words[kCapabilitiesWordCount];
};

#pragma pack(pop)

static_assert(sizeof(CapabilitiesRecord) == 156);
static_assert(offsetof(CapabilitiesRecord, size) == 0);
static_assert(offsetof(CapabilitiesRecord, words) == 4);
static_assert(offsetof(CapabilitiesRecord, words) + 18 * sizeof(uint64_t) == 148);
static_assert(kCapabilitiesIdCount == 1216);

constexpr bool IsCapabilityIdInRange(uint32_t id) {
    return id < kCapabilitiesIdCount;
}

// An empty record with its size set.
constexpr CapabilitiesRecord MakeCapabilitiesRecord() {
    return CapabilitiesRecord{sizeof(CapabilitiesRecord), {}};
}

// Ids outside 0..1215 are never supported; the words are not touched for them.
constexpr bool HasCapability(const CapabilitiesRecord& record, uint32_t id) {
    if (!IsCapabilityIdInRange(id)) {
        return false;
    }
    return ((record.words[id / 64] >> (id % 64)) & 1u) != 0;
}

// Returns false, changing nothing, for an id outside 0..1215.
constexpr bool SetCapability(CapabilitiesRecord& record, uint32_t id) {
    if (!IsCapabilityIdInRange(id)) {
        return false;
    }
    record.words[id / 64] |= uint64_t{1} << (id % 64);
    return true;
}

constexpr bool ClearCapability(CapabilitiesRecord& record, uint32_t id) {
    if (!IsCapabilityIdInRange(id)) {
        return false;
    }
    record.words[id / 64] &= ~(uint64_t{1} << (id % 64));
    return true;
}
