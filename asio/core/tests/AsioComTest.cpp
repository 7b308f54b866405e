// The COM face: QueryInterface and reference counting, and every one of the
// 24 slots reached by index through the plain function table a host sees.
#include <gtest/gtest.h>

#include <cstring>

#include "AsioDriverFixture.h"

namespace {

// The object's first word points to its function table. The cast is unchecked, so the template
// arguments must match the slot's real signature, with a pointer where the method takes a
// reference; the object itself goes in as the first argument.
template <typename R, typename... A> R CallSlot(IASIO* driver, int slot, A... args) {
    void** table = *reinterpret_cast<void***>(driver);
    auto fn = reinterpret_cast<R (*)(IASIO*, A...)>(table[slot]);
    return fn(driver, args...);
}

TEST(AsioCom, QueryInterfaceWithoutOutIsRefused) {
    AsioDriverFixture f;
    f.MakeHost();
    EXPECT_EQ(f.Driver()->QueryInterface(kIidIUnknown, nullptr), kAsioE_POINTER);
}

TEST(AsioCom, QueryInterfaceHandsOutUnknownAndClassIdWithAReference) {
    AsioDriverFixture f;
    f.MakeHost();
    // The driver's class id serves as its interface id as well, so a host may ask for either.
    for (const AsioGuid& iid : {kIidIUnknown, kDriverInfo.classId}) {
        void* out = nullptr;
        EXPECT_EQ(f.Driver()->QueryInterface(iid, &out), kAsioS_OK);
        EXPECT_EQ(out, static_cast<void*>(f.Driver()));
        // One reference remains, the host's own, which proves that QueryInterface had added one.
        EXPECT_EQ(f.Driver()->Release(), 1u);
    }
}

TEST(AsioCom, QueryInterfaceRefusesAnyOtherInterface) {
    AsioDriverFixture f;
    f.MakeHost();
    AsioGuid other = kDriverInfo.classId;
    // One flipped bit in the last byte makes a near miss that only a comparison of the whole id
    // refuses.
    other.data4[7] ^= 1;
    int marker = 0;
    // Starting from a non-null pointer shows that a refusal clears the caller's variable.
    void* out = &marker;
    EXPECT_EQ(f.Driver()->QueryInterface(other, &out), kAsioE_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(AsioCom, EverySlotReachesItsOperation) {
    AsioDriverFixture f;
    f.MakeHost();
    IASIO* d = f.Driver();
    void* out = nullptr;
    EXPECT_EQ((CallSlot<AsioHresult, const AsioGuid*, void**>(d, 0, &kIidIUnknown, &out)),
              kAsioS_OK);
    // The host's reference, the one from slot 0 and this one make 3. The two releases leave 1,
    // which keeps the object alive for the remaining slots.
    EXPECT_EQ(CallSlot<uint32_t>(d, 1), 3u);
    EXPECT_EQ(CallSlot<uint32_t>(d, 2), 2u);
    EXPECT_EQ(CallSlot<uint32_t>(d, 2), 1u);
    EXPECT_EQ((CallSlot<ASIOBool, void*>(d, 3, nullptr)), ASIOTrue);
    char name[32] = {};
    CallSlot<void, char*>(d, 4, name);
    EXPECT_STREQ(name, "ASIO TORVIX");
    EXPECT_EQ(CallSlot<int32_t>(d, 5), 0);
    char text[8] = "host";
    CallSlot<void, char*>(d, 6, text);
    EXPECT_STREQ(text, "host");
    EXPECT_EQ(CallSlot<ASIOError>(d, 7), ASE_NotPresent); // start without buffers
    f.device.ClearSent();
    EXPECT_EQ(CallSlot<ASIOError>(d, 8), ASE_OK);
    EXPECT_EQ(f.device.CountSent(IM_ASIO_STOP), 1u);
    int32_t a = 0, b = 0, c = 0, g = 0;
    EXPECT_EQ((CallSlot<ASIOError, int32_t*, int32_t*>(d, 9, &a, &b)), ASE_OK);
    EXPECT_EQ(a, 2);
    EXPECT_EQ((CallSlot<ASIOError, int32_t*, int32_t*>(d, 10, &a, &b)), ASE_OK);
    EXPECT_EQ(b, 395);
    EXPECT_EQ((CallSlot<ASIOError, int32_t*, int32_t*, int32_t*, int32_t*>(d, 11, &a, &b, &c, &g)),
              ASE_OK);
    EXPECT_EQ(c, 512);
    // Slot 12 only asks whether 44100 is possible, so slot 13 still reports 48000. Slot 14 tries
    // to set a rate and is refused.
    EXPECT_EQ((CallSlot<ASIOError, double>(d, 12, 44100.0)), ASE_OK);
    double rate = 0;
    EXPECT_EQ((CallSlot<ASIOError, double*>(d, 13, &rate)), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ((CallSlot<ASIOError, double>(d, 14, 96000.0)), ASE_NoClock);
    ASIOClockSource clocks[1] = {};
    // On entry the count tells how many elements the array has room for.
    int32_t count = 1;
    EXPECT_EQ((CallSlot<ASIOError, ASIOClockSource*, int32_t*>(d, 15, clocks, &count)), ASE_OK);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ((CallSlot<ASIOError, int32_t>(d, 16, 1)), ASE_NotPresent);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    EXPECT_EQ((CallSlot<ASIOError, ASIOSamples*, ASIOTimeStamp*>(d, 17, &position, &stamp)),
              ASE_OK);
    ASIOChannelInfo info{};
    EXPECT_EQ((CallSlot<ASIOError, ASIOChannelInfo*>(d, 18, &info)), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt24LSB);
    ASIOBufferInfo infos[1] = {{ASIOFalse, 0, {nullptr, nullptr}}};
    // The callbacks and infos are locals that outlive the buffers, which slot 20 disposes before
    // the test ends.
    ASIOCallbacks callbacks{[](int32_t, ASIOBool) {}, nullptr, nullptr, nullptr};
    EXPECT_EQ((CallSlot<ASIOError, ASIOBufferInfo*, int32_t, int32_t, ASIOCallbacks*>(
                  d, 19, infos, 1, 512, &callbacks)),
              ASE_OK);
    EXPECT_NE(infos[0].buffers[0], nullptr);
    EXPECT_EQ(CallSlot<ASIOError>(d, 20), ASE_OK);
    EXPECT_EQ(CallSlot<ASIOError>(d, 21), ASE_OK); // the control panel ran
    EXPECT_EQ(f.launcher.commandLines.size(), 1u);
    // In ASIO this call reports success with ASE_SUCCESS, a value of its own, and not with ASE_OK;
    // a host comparing with the wrong one would take the answer for a refusal.
    EXPECT_EQ((CallSlot<ASIOError, int32_t, void*>(d, 22, kAsioCanTimeInfo, nullptr)), ASE_SUCCESS);
    // This answer tells the host that the driver makes no use of the output-ready notice.
    EXPECT_EQ(CallSlot<ASIOError>(d, 23), ASE_NotPresent);
}

TEST(AsioCom, ReleaseOfTheLastReferenceDestroysTheDriver) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_EQ(f.host->Init(), ASIOTrue);
    // Emptied after init, so the stop counted below can only come from the release.
    f.device.ClearSent();
    EXPECT_EQ(f.host->Release(), 0u);
    // The destructor stops the device's client and closes the pipe.
    EXPECT_EQ(f.device.CountSent(IM_ASIO_STOP), 1u);
}

} // namespace
