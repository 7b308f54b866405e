// Sizes and layout of the two large buffers a device owns: the
// ApplicationBuffer mapped into applications and the AvStreamBuffer shared
// with the AVStream driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kx/KxDashboard.h>

inline constexpr uint32_t kBufferPageSize = 4096;

constexpr uint32_t RoundUpToPages(uint32_t size) {
    return (size + kBufferPageSize - 1) & ~(kBufferPageSize - 1);
}

inline constexpr uint32_t kDriverDashboardSize = 0x3008;
inline constexpr uint32_t kAsioAreaOffset = kDriverDashboardSize;
inline constexpr uint32_t kAsioAreaSize = 0x1B00000;
inline constexpr uint32_t kApplicationBufferSize = 0x1B03008;
inline constexpr uint32_t kApplicationBufferAllocationSize = RoundUpToPages(kApplicationBufferSize);
inline constexpr uint32_t kAvStreamBufferSize = 0x1600000;

#pragma pack(push, 1)

// Layout only; the buffer itself comes from non-paged pool.
struct ApplicationBuffer {
    DriverDashboard dashboard;
    uint8_t asioArea[kAsioAreaSize];
};

#pragma pack(pop)

static_assert(sizeof(DriverDashboard) == kDriverDashboardSize);
static_assert(sizeof(ApplicationBuffer) == kApplicationBufferSize);
static_assert(offsetof(ApplicationBuffer, dashboard) == 0);
static_assert(offsetof(ApplicationBuffer, asioArea) == kAsioAreaOffset);
static_assert(kAsioAreaOffset == 12296);
static_assert(kApplicationBufferAllocationSize == 0x1B04000);
static_assert(RoundUpToPages(kAvStreamBufferSize) == kAvStreamBufferSize);
