// One ASIO driver on the fake device side, with a manual timer and clock,
// driven by a test host.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <kx/KxMessageIds.h>

#include "AsioOnConduixDrv.h"
#include "AsioTestPorts.h"
#include "AsioTestTimers.h"
#include "FakeAsioDevice.h"
#include "TestAsioHost.h"

struct AsioDriverFixture {
    FakeAsioDevice device;
    ManualAsioTimer timer;
    ManualAsioClock clock;
    FakeAsioHostProcess process;
    FakeAsioRegistry registry;
    MemoryDumpFiles dumps;
    RecordingAsioLauncher launcher;
    std::unique_ptr<TestAsioHost> host;

    AsioDriverPorts Ports(AsioTimerPort* otherTimer = nullptr) {
        return AsioDriverPorts{&device,   otherTimer != nullptr ? otherTimer : &timer,
                               &clock,    &process,
                               &registry, &dumps,
                               &launcher};
    }
    // A new driver and host; the host holds the driver's one reference.
    TestAsioHost& MakeHost(AsioTimerPort* otherTimer = nullptr) {
        host.reset();
        host = std::make_unique<TestAsioHost>(AsioOnConduixDrv::Create(Ports(otherTimer)));
        return *host;
    }
    IASIO* Driver() { return host->Driver(); }

    // Init and buffers for the channels; true when both succeeded.
    bool Ready(const std::vector<std::pair<bool, int32_t>>& channels, int32_t frames) {
        return host->Init() == ASIOTrue && host->CreateBuffers(channels, frames) == ASE_OK;
    }
    static std::vector<std::pair<bool, int32_t>> TwoByTwo() {
        return {{true, 0}, {true, 1}, {false, 0}, {false, 1}};
    }
};
