// A machine with the test driver loaded and one device plugged in.
#pragma once

#include <gtest/gtest.h>

#include "TestDriver.h"
#include "kx/KxDeviceInterface.h"
#include "simmachine/Machine.h"

// Copies field by field, so the source constant needs matching fields but not the GUID type
// itself.
inline GUID TestInterfaceGuid() {
    GUID g;
    g.Data1 = DeviceInterfaceGuid.Data1;
    g.Data2 = DeviceInterfaceGuid.Data2;
    g.Data3 = DeviceInterfaceGuid.Data3;
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = DeviceInterfaceGuid.Data4[i];
    return g;
}

// The machine is declared before the device, so the device is destroyed first.
class MachineTest : public testing::Test {
protected:
    void SetUp() override {
        testdriver::ClearEvents();
        // The options outlive a test, so hooks and flags set by an earlier one are dropped before
        // the driver loads.
        testdriver::TestOptions() = {};
        ASSERT_EQ(machine.LoadDriver(testdriver::TestDriverEntry), STATUS_SUCCESS);
        NTSTATUS status;
        device = machine.PlugIn(simm::VirtualUsbDevice::ForProduct(0xA361), &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        ASSERT_NE(device, nullptr);
    }
    // Both steps are conditional because a test may already have reset the device or unloaded the
    // driver. The device is removed first, as the unload checks for leaks.
    void TearDown() override {
        if (device)
            device->Remove();
        if (machine.DriverLoaded())
            machine.UnloadDriver();
    }
    std::unique_ptr<simm::Handle> Open(ksim::SimProcess& process, const std::u16string& extra = u"") {
        return device->Open(process, TestInterfaceGuid(), u"ConduixDevice", extra);
    }

    simm::Machine machine;
    std::unique_ptr<simm::Device> device;
    ksim::SimProcess host{"host"};
};
