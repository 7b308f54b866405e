// The per-quantum record at the start of the ApplicationBuffer.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kDashboardEntryCount = 1024;

#pragma pack(push, 1)

struct DashboardEntry {
    int64_t time;    // performance-counter reading when the quantum was recorded
    uint32_t frames; // capture frames the quantum delivered
};

struct DriverDashboard {
    uint32_t count; // quanta recorded since the buffer was last cleared
    uint32_t index; // entry written next, 0 .. kDashboardEntryCount - 1
    DashboardEntry entries[kDashboardEntryCount];
};

#pragma pack(pop)

static_assert(sizeof(DashboardEntry) == 12);
static_assert(offsetof(DashboardEntry, time) == 0);
static_assert(offsetof(DashboardEntry, frames) == 8);

static_assert(sizeof(DriverDashboard) == 0x3008);
static_assert(offsetof(DriverDashboard, count) == 0);
static_assert(offsetof(DriverDashboard, index) == 4);
static_assert(offsetof(DriverDashboard, entries) == 8);
