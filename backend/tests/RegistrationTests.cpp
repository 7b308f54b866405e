// Registering and removing callbacks.
#include <gtest/gtest.h>

#include "support/DispatchDevice.h"

namespace {

TEST(RegistrationTest, OnlyOfferedTypesRegisterAndEachPairOnce) {
    DispatchDeviceHolder device;
    CallCounter counter;
    EXPECT_EQ(device->RegisterCallback(&CallCounter::Count, &counter, 3, 0), -3)
        << "nothing is offered before the capabilities are read";
    device->Offer(3);
    EXPECT_EQ(device->RegisterCallback(&CallCounter::Count, &counter, 3, 0), 0);
    EXPECT_EQ(device->RegisterCallback(&CallCounter::Count, &counter, 3, 0), -1) << "duplicate";
    EXPECT_EQ(device->RegisterCallback(&CallCounter::Count, &counter, 3, 1), 0) << "another key";
    EXPECT_EQ(device->RegisterCallback(&CallCounter::Count, &counter, 1216, 0), -3)
        << "beyond the record";
    EXPECT_EQ(device->RegisterCallback(nullptr, nullptr, 3, 0), 0);
    EXPECT_EQ(device->RegisterCallback(nullptr, nullptr, 3, 0), -1) << "absent";
    EXPECT_EQ(device->CallbackCount(), 1u);
}

} // namespace
