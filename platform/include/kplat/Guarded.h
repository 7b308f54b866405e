// Guarded regions: the try/except form around calls that raise an exception on failure
// (the mapping of locked pages into a user process, probing user buffers).
//
//   NTSTATUS fault = STATUS_SUCCESS;
//   PVOID user = nullptr;
//   KPLAT_TRY {
//       user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, priority);
//   } KPLAT_EXCEPT(fault) {
//       user = nullptr; // what the guarded block assigned is not reliable here
//   }
//
// On Windows this is structured exception handling; in the simulation the raise returns to
// the innermost guarded region of the thread.
#pragma once

#include "kplat/NtStatus.h"

#if defined(KPLAT_WINDOWS_KERNEL)

#define KPLAT_TRY __try
#define KPLAT_EXCEPT(status) __except (((status) = GetExceptionCode()), EXCEPTION_EXECUTE_HANDLER)

#else

#include <setjmp.h>

struct KplatGuardFrame;
KPLAT_API void KplatEnterGuardedRegion(KplatGuardFrame* frame);
KPLAT_API void KplatLeaveGuardedRegion(KplatGuardFrame* frame);

struct KplatGuardFrame {
    KplatGuardFrame() { KplatEnterGuardedRegion(this); }
    ~KplatGuardFrame() { KplatLeaveGuardedRegion(this); }
    KplatGuardFrame(const KplatGuardFrame&) = delete;
    KplatGuardFrame& operator=(const KplatGuardFrame&) = delete;
    jmp_buf env;
    NTSTATUS code = STATUS_SUCCESS;
    KplatGuardFrame* outer = nullptr;
    bool handling = false; // in its except block: raises go to the outer region
};

#define KPLAT_TRY if (KplatGuardFrame kplatGuard_; setjmp(kplatGuard_.env) == 0)
#define KPLAT_EXCEPT(status) else if (((status) = kplatGuard_.code), true)

#endif

// Raises an exception with the status; ends in the innermost guarded region.
KPLAT_API [[noreturn]] void ExRaiseStatus(NTSTATUS Status);
