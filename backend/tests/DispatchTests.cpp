// Which registrations a callback message reaches.
#include <gtest/gtest.h>

#include "support/DispatchDevice.h"

namespace {

// One registration and one message offered to it. The size in the header and the bytes received
// are separate fields, so a row can make them disagree.
struct DispatchCase {
    const char* name;
    uint32_t registeredId;
    uint32_t registeredKey;
    uint32_t messageId;
    uint32_t messageSize;  // header size field
    uint32_t bytes;        // bytes received
    uint8_t keyByte;
    int expectedCalls;
};

// The id must match, and the header size must lie between 12 and the bytes received. A key other
// than 0 selects only for id 0, where it is compared with the message's key byte; for other ids it
// never matches.
TEST(DispatchTest, MessagesReachTheRegistrationsTheirIdAndKeySelect) {
    // In the row "id 0 key needs 16 bytes" the key byte is 5 and 16 bytes arrive, but the header
    // claims 12, so the key does not count as present and the expected calls are 0.
    const DispatchCase cases[] = {
        {"id 3, key 0", 3, 0, 3, 48, 48, 0, 1},
        {"other id", 3, 0, 2, 48, 48, 0, 0},
        {"id 0 with its key", 0, 5, 0, 16, 16, 5, 1},
        {"id 0 with another key", 0, 5, 0, 16, 16, 4, 0},
        {"id 0, key 0 takes every key", 0, 0, 0, 16, 16, 9, 1},
        {"a key never matches id 3", 3, 5, 3, 48, 48, 5, 0},
        {"id 0 key needs 16 bytes", 0, 5, 0, 12, 16, 5, 0},
        {"header size below 12", 3, 0, 3, 11, 48, 0, 0},
        {"header size beyond the bytes received", 3, 0, 3, 49, 48, 0, 0},
        {"exactly 12 bytes", 2, 0, 2, 12, 12, 0, 1},
        {"fewer than 12 bytes received", 2, 0, 2, 12, 11, 0, 0},
    };
    for (const DispatchCase& c : cases) {
        // A new device for each row, so no earlier registration can add to the count.
        DispatchDeviceHolder device;
        device->Offer(c.registeredId);
        CallCounter counter;
        ASSERT_EQ(device->RegisterCallback(&CallCounter::Count, &counter, c.registeredId,
                                           c.registeredKey),
                  0)
            << c.name;
        auto message = DispatchDevice::Make(c.messageId, c.messageSize, c.keyByte);
        device->DispatchCallback(message.data(), c.bytes);
        EXPECT_EQ(counter.calls, c.expectedCalls) << c.name;
    }
}

// Removes its own registration, then the one after it, from inside the walk.
struct SelfRemover {
    ConduixDevice* device;
    int calls = 0;
    static void KX_CONDUIX_CALL Run(void* context, const void*) {
        auto* self = static_cast<SelfRemover*>(context);
        ++self->calls;
        // A null function removes the registration with that id and key. Run itself is registered
        // under key 0 and stays; the removed pairs are the two behind it in the walk. The repeated
        // removal must fail at once, even though the nodes are freed only later.
        EXPECT_EQ(self->device->RegisterCallback(nullptr, nullptr, 3, 1), 0);
        EXPECT_EQ(self->device->RegisterCallback(nullptr, nullptr, 3, 2), 0);
        EXPECT_EQ(self->device->RegisterCallback(nullptr, nullptr, 3, 2), -1) << "already gone";
    }
};

TEST(DispatchTest, RegistrationsRemovedInsideACallbackAreFreedAfterTheWalk) {
    DispatchDeviceHolder device;
    device->Offer(3);
    SelfRemover remover{device.device};
    CallCounter later;
    // Keys other than 0 never match id 3: register with key 0 for the walk,
    // and the removed pairs under keys 1 and 2.
    ASSERT_EQ(device->RegisterCallback(&SelfRemover::Run, &remover, 3, 0), 0);
    ASSERT_EQ(device->RegisterCallback(&CallCounter::Count, &later, 3, 1), 0);
    ASSERT_EQ(device->RegisterCallback(&CallCounter::Count, &later, 3, 2), 0);
    auto message = DispatchDevice::Make(3, 48);
    device->DispatchCallback(message.data(), 48);
    EXPECT_EQ(remover.calls, 1);
    // Three registrations less the two removed leaves the remover's own.
    EXPECT_EQ(device->CallbackCount(), 1u);
    // The freed pairs can be registered again.
    EXPECT_EQ(device->RegisterCallback(&CallCounter::Count, &later, 3, 2), 0);
}

// Removes the registration that runs, the case that would leave the walk on a
// freed node.
struct OwnRemover {
    ConduixDevice* device;
    static void KX_CONDUIX_CALL Run(void* context, const void*) {
        auto* self = static_cast<OwnRemover*>(context);
        // Id 3 with key 0 is the very registration being run, so its node has to outlive this call
        // for the walk to find the next one.
        self->device->RegisterCallback(nullptr, nullptr, 3, 0);
    }
};

TEST(DispatchTest, ACallbackMayRemoveItselfAndTheWalkGoesOn) {
    DispatchDeviceHolder device;
    device->Offer(3);
    device->Offer(2);
    OwnRemover remover{device.device};
    CallCounter next;
    ASSERT_EQ(device->RegisterCallback(&OwnRemover::Run, &remover, 3, 0), 0);
    ASSERT_EQ(device->RegisterCallback(&CallCounter::Count, &next, 3, 7), 0);
    ASSERT_EQ(device->RegisterCallback(&CallCounter::Count, &next, 2, 0), 0);
    auto message = DispatchDevice::Make(3, 48);
    device->DispatchCallback(message.data(), 48);
    // The second dispatch walks the list after the removal. Neither remaining entry matches: key 7
    // never selects id 3, and the other is for id 2. Three registrations less one gives the count
    // of 2.
    device->DispatchCallback(message.data(), 48);
    EXPECT_EQ(device->CallbackCount(), 2u);
}

} // namespace
