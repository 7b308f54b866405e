// The AVStream driver loaded in a simulated machine, with device stacks on a scripted lower
// device or on the real device driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/AudioDevice.h"
#include "entry/DeviceTable.h"
#include "entry/DriverEntry.h"
#include "ksim/Clock.h"
#include "ksim/IoHost.h"
#include "ksim/KsHost.h"
#include "ksim/Pool.h"
#include "primitives/KernelPool.h"
#include "simmachine/AvStreamStack.h"

class AvStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(avstream.Load(AvStreamDriverEntry, u"Kavrin", kKxPoolTag), STATUS_SUCCESS);
    }
    void TearDown() override {
        stacks.clear();
        if (avstream.IsLoaded())
            avstream.Unload();
        EXPECT_EQ(ksim::SimIoManager::LiveIrps(), 0u);
        EXPECT_EQ(ksim::SimKs::LiveDevices(), 0u);
    }
    // A stack on a double answering productId; null when the AVStream add failed.
    simm::AvStreamStack* OnDouble(uint16_t productId, NTSTATUS* addStatus = nullptr) {
        NTSTATUS status = STATUS_SUCCESS;
        auto s = simm::AvStreamStack::OnDouble(avstream, &status);
        s->Double()->SetProductId(productId);
        if (addStatus)
            *addStatus = status;
        stacks.push_back(std::move(s));
        return stacks.back().get();
    }
    static KxAvstreamAudioDevice* Record(simm::AvStreamStack& s) {
        PKSDEVICE device = s.KsDevice();
        return device ? static_cast<KxAvstreamAudioDevice*>(device->Context) : nullptr;
    }
    static std::vector<std::u16string> FactoryNames(simm::AvStreamStack& s) {
        std::vector<std::u16string> names;
        for (const auto& f : s.Factories())
            names.push_back(f.referenceString);
        return names;
    }
    static const KSDATARANGE_AUDIO& Range(const ksim::SimKsFactoryInfo& f, ULONG index) {
        return *reinterpret_cast<const KSDATARANGE_AUDIO*>(
            f.descriptor->PinDescriptors[0].PinDescriptor.DataRanges[index]);
    }

    ksim::SimClockScope clock;
    ksim::SimWdmDriver avstream;
    std::vector<std::unique_ptr<simm::AvStreamStack>> stacks;
};
