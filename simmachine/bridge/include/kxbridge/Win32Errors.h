// The Win32 error that the I/O manager makes of a failed NTSTATUS.
#pragma once

#include <cstdint>

namespace kxbridge {

uint32_t Win32ErrorFromStatus(uint32_t status);

} // namespace kxbridge
