// Every allocation the backend makes for a device fails in turn: the export
// answers a clear status and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>

#include "backend/ConduixBackendExports.h"

#include "ConduixDeviceSingleton.h"

namespace {

// Counts the non-throwing allocations down while armed; the one reaching 0 fails.
std::atomic<long> g_countdown{0};
std::atomic<long> g_allocations{0};

} // namespace

namespace {
bool FailThisOne() {
    ++g_allocations;
    return g_countdown.load() > 0 && --g_countdown == 0;
}
} // namespace

// Through the throwing forms, so that each block is freed by its own kind of delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (FailThisOne()) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (FailThisOne()) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

TEST(BackendAllocationFaultTest, EachAllocationOfInitFailingInTurnLeavesNothing) {
    const ConduixBackendApi& api = ConduixBackendStaticApi();
    ConduixDeviceDescriptor d{};
    d.info.id = 3;
    d.info.productId = 0xA467;
    const char16_t path[] = u"\\\\?\\nowhere";
    std::memcpy(d.functionInterfacePath, path, sizeof path);

    const long before = g_allocations.load();
    ASSERT_EQ(api.Init(&d), -1) << "no device behind the path";
    ASSERT_EQ(api.Cleanup(&d), 0);
    const long steps = g_allocations.load() - before;
    ASSERT_GE(steps, 5) << "the object, its list node and the message pool";
    for (long step = 1; step <= steps; ++step) {
        g_countdown = step;
        const ConduixStatus status = api.Init(&d);
        g_countdown = 0;
        EXPECT_TRUE(status == -2 || status == -1) << "step " << step << ": " << status;
        EXPECT_EQ(api.Cleanup(&d), 0) << "step " << step;
        EXPECT_EQ(ConduixDeviceSingleton::Instance().DeviceCount(), 0u) << "step " << step;
    }
}

} // namespace
