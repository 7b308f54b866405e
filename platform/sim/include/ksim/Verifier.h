// Verifier of the simulated platform: misuse of the kernel or framework API is reported
// here and fails the test that caused it. Tests that expect a check capture it.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace ksim {

enum class SimCheck {
    WaitAtDispatchLevel,   // a wait with a non-zero time-out at DISPATCH_LEVEL or above
    SpinLockReacquired,    // a thread acquires a spin lock it already holds
    SpinLockNotHeld,       // release of a spin lock the thread does not hold
    IrqlMisuse,            // raise to a lower level, lower to a higher one, ...
    PassiveOnlyAtDispatch, // a PASSIVE_LEVEL-only routine called above APC_LEVEL
    RequestCompletedTwice, // completion of a request that is already completed
    RequestNotOwned,       // completion of a request the driver does not own
    DeletedHandle,         // use of a handle whose object was deleted
    InvalidHandle,         // use of a value that never was a handle (or of the wrong type)
    PoolLeak,              // pool blocks still allocated at unload
    RequestLeak,           // requests still alive at unload
    ThreadLeak,            // system threads still running at unload
    BadPoolFree,           // free of memory that is not a live pool block, or with a wrong tag
    MappingMisuse,         // unmapping in the wrong process, unmapping what is not mapped, ...
    BadInformation,        // more bytes returned than the output buffer holds
    CancelMisuse,          // marking a request cancelable twice, asking a cancelable one if cancelled
    ObjectLeak,            // framework objects still alive after the driver unloaded
    Unsupported,           // a use of the API that the simulation does not model
    PowerDownStalled,      // a request from a power-managed queue neither completed, requeued
                           // nor acknowledged while the device leaves D0
    IoTargetStopMisuse,    // an I/O target stop or purge that waits, at raised IRQL or from
                           // the target's own completion path
    UnguardedUserMapping,  // a user-mode mapping outside a guarded (try/except) region
    UserHandleInKernel,    // a system thread created in a user process without
                           // OBJ_KERNEL_HANDLE, or a user handle used in another process
    IrpNotMarkedPending,   // STATUS_PENDING returned for an IRP without IoMarkIrpPending
    IrpNoStackLocation,    // an IRP passed on with no stack location left
    IrpMisuse,             // an IRP freed by the wrong owner, completed with a cancel routine, ...
    ObjectMutexNotHeld,    // a kernel-streaming object changed without its owner's mutex
    UsbStalePipe,          // a pipe of a replaced configuration or setting is used
    UsbBadTransfer,        // a malformed URB, or a transfer buffer shorter than its packets
    UsbUrbInFlight,        // an URB sent again while the host controller still holds it
    KsStreamPointerMisuse, // a stream pointer moved unlocked or past its frame, a clone left
                           // at close, the leading edge deleted, a pin used after it closed
};

const char* SimCheckName(SimCheck check);

struct SimViolation {
    SimCheck check;
    std::string message;
};

using SimViolationHandler = std::function<void(const SimViolation&)>;

class SimVerifier {
public:
    // Reports a violation to the innermost capture, else to the handler. The default
    // handler fails the running GoogleTest test, or aborts outside a test.
    static void Report(SimCheck check, std::string message);
    static void SetHandler(SimViolationHandler handler);
    static void ResetHandler();
};

// While alive, violations from any thread are recorded here instead of failing the test.
// Given a list of checks, it records only those; any other violation goes on to the
// enclosing capture or the handler (and so still fails the test).
class SimVerifierCapture {
public:
    SimVerifierCapture();
    explicit SimVerifierCapture(std::initializer_list<SimCheck> only);
    ~SimVerifierCapture();
    SimVerifierCapture(const SimVerifierCapture&) = delete;
    SimVerifierCapture& operator=(const SimVerifierCapture&) = delete;

    size_t Count(SimCheck check) const;
    bool Fired(SimCheck check) const { return Count(check) > 0; }
    std::vector<SimViolation> Violations() const;
    void Record(const SimViolation& v);
    bool Accepts(SimCheck check) const;
    SimVerifierCapture* Outer() const { return outer_; }

private:
    mutable std::mutex mutex_;
    std::vector<SimViolation> violations_;
    std::vector<SimCheck> only_; // empty: every check
    SimVerifierCapture* outer_;
};

} // namespace ksim
