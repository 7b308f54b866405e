// The test driver's framework device in a WDM device stack, through the framework bridge:
// PnP, power and the application's handles enter at the top.
#pragma once

#include <gtest/gtest.h>

#include "TestDriver.h"
#include "ksim/IoHost.h"
#include "simmachine/Machine.h"
#include "simmachine/WdmLowerDevices.h"

class BridgedStackTest : public testing::Test {
protected:
    void SetUp() override {
        testdriver::ClearEvents();
        // Hooks left by an earlier test may capture its locals, so they go before this driver can
        // call them.
        testdriver::TestOptions() = {};
        ASSERT_EQ(machine.LoadDriver(testdriver::TestDriverEntry), STATUS_SUCCESS);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        bridge = simm::FrameworkBridge::Attach(
            machine, simm::VirtualUsbDevice::ForProduct(0xA361), stack.Pdo(), &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        ASSERT_EQ(stack.Start(), STATUS_SUCCESS);
    }
    void TearDown() override {
        // A test may already have removed the stack itself. The device goes first, then the
        // bridge, then the driver.
        if (!stack.IsRemoved())
            stack.Remove();
        bridge.reset();
        // Cleared only after the removal, whose callbacks may still use the hooks.
        testdriver::TestOptions() = {};
        if (machine.DriverLoaded())
            machine.UnloadDriver();
    }
    std::unique_ptr<ksim::SimWdmFile> Open() {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        auto file = stack.Open(u"\\ConduixDevice", &status, &host);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return file;
    }

    // Members are destroyed in reverse order, so the bridge goes before the stack and the machine
    // it was attached to.
    simm::Machine machine;
    ksim::SimDeviceStack stack;
    std::unique_ptr<simm::FrameworkBridge> bridge;
    ksim::SimProcess host{"host"};
};
