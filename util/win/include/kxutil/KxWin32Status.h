// Win32 error codes as the file statuses of kxutil/KxStatus.h.
#pragma once

#include <cstdint>

// 0 for success and end of file; -400 to -421 for failures, -421 for every
// code without a closer status.
int32_t StatusFromWin32Error(uint32_t error);

// The status of a Win32 call that has just failed: as StatusFromWin32Error of
// GetLastError, but never 0, so that a failure is never reported as success.
int32_t StatusOfFailedWin32Call();
