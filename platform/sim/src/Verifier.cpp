// Verifier reports: to the innermost capture, else to the installed handler.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ksim/EventHooks.h"
#include "ksim/Faults.h"
#include "ksim/Verifier.h"

namespace ksim {
namespace {

// Fault injection and ordering hooks armed by a test end with it, even when the test
// fails before it resets: a left-over rule would otherwise act on the tests that follow.
class FaultsEndWithTheTest : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        SimFaults::Reset();
        SimEventHooks::Reset();
    }
};

const bool g_faultsEndWithTheTest = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FaultsEndWithTheTest);
    return true;
}();

std::mutex& VerifierMutex() {
    static std::mutex m;
    return m;
}
SimVerifierCapture*& InnermostCapture() {
    static SimVerifierCapture* capture = nullptr;
    return capture;
}
SimViolationHandler& Handler() {
    static SimViolationHandler handler;
    return handler;
}

void DefaultHandler(const SimViolation& v) {
    if (testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << "platform verifier: " << SimCheckName(v.check) << ": " << v.message;
        return;
    }
    fprintf(stderr, "platform verifier: %s: %s\n", SimCheckName(v.check), v.message.c_str());
    abort();
}

} // namespace

const char* SimCheckName(SimCheck check) {
    switch (check) {
    case SimCheck::WaitAtDispatchLevel: return "wait at DISPATCH_LEVEL";
    case SimCheck::SpinLockReacquired: return "spin lock re-acquired";
    case SimCheck::SpinLockNotHeld: return "spin lock not held";
    case SimCheck::IrqlMisuse: return "IRQL misuse";
    case SimCheck::PassiveOnlyAtDispatch: return "PASSIVE_LEVEL routine at raised IRQL";
    case SimCheck::RequestCompletedTwice: return "request completed twice";
    case SimCheck::RequestNotOwned: return "request not owned by the driver";
    case SimCheck::DeletedHandle: return "deleted handle";
    case SimCheck::InvalidHandle: return "invalid handle";
    case SimCheck::PoolLeak: return "pool leak";
    case SimCheck::RequestLeak: return "request leak";
    case SimCheck::ThreadLeak: return "system thread leak";
    case SimCheck::BadPoolFree: return "bad pool free";
    case SimCheck::MappingMisuse: return "mapping misuse";
    case SimCheck::BadInformation: return "bad information";
    case SimCheck::CancelMisuse: return "cancel misuse";
    case SimCheck::ObjectLeak: return "framework object leak";
    case SimCheck::Unsupported: return "unsupported";
    case SimCheck::PowerDownStalled: return "power-down stalled on a power-managed queue's request";
    case SimCheck::IoTargetStopMisuse: return "waiting I/O target stop where it cannot wait";
    case SimCheck::UnguardedUserMapping: return "user-mode mapping without try/except";
    case SimCheck::UserHandleInKernel: return "user-mode handle where a kernel handle is needed";
    case SimCheck::IrpNotMarkedPending: return "STATUS_PENDING without IoMarkIrpPending";
    case SimCheck::IrpNoStackLocation: return "no IRP stack location left";
    case SimCheck::IrpMisuse: return "IRP misuse";
    case SimCheck::ObjectMutexNotHeld: return "object mutex not held";
    case SimCheck::UsbStalePipe: return "USB pipe of a replaced configuration";
    case SimCheck::UsbBadTransfer: return "malformed USB transfer";
    case SimCheck::UsbUrbInFlight: return "URB sent while in flight";
    case SimCheck::KsStreamPointerMisuse: return "stream pointer misuse";
    }
    return "unknown check";
}

void SimVerifier::Report(SimCheck check, std::string message) {
    SimViolation v{check, std::move(message)};
    SimViolationHandler handler;
    {
        std::lock_guard<std::mutex> lock(VerifierMutex());
        for (SimVerifierCapture* capture = InnermostCapture(); capture;
             capture = capture->Outer()) {
            if (capture->Accepts(v.check)) {
                capture->Record(v);
                return;
            }
        }
        handler = Handler();
    }
    if (handler)
        handler(v);
    else
        DefaultHandler(v);
}

void SimVerifier::SetHandler(SimViolationHandler handler) {
    std::lock_guard<std::mutex> lock(VerifierMutex());
    Handler() = std::move(handler);
}

void SimVerifier::ResetHandler() { SetHandler(nullptr); }

SimVerifierCapture::SimVerifierCapture() : SimVerifierCapture({}) {}

SimVerifierCapture::SimVerifierCapture(std::initializer_list<SimCheck> only) : only_(only) {
    std::lock_guard<std::mutex> lock(VerifierMutex());
    outer_ = InnermostCapture();
    InnermostCapture() = this;
}

bool SimVerifierCapture::Accepts(SimCheck check) const {
    return only_.empty() || std::find(only_.begin(), only_.end(), check) != only_.end();
}

SimVerifierCapture::~SimVerifierCapture() {
    std::lock_guard<std::mutex> lock(VerifierMutex());
    InnermostCapture() = outer_;
}

void SimVerifierCapture::Record(const SimViolation& v) {
    std::lock_guard<std::mutex> lock(mutex_);
    violations_.push_back(v);
}

size_t SimVerifierCapture::Count(SimCheck check) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& v : violations_)
        n += v.check == check;
    return n;
}

std::vector<SimViolation> SimVerifierCapture::Violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

} // namespace ksim
