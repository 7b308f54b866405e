// The device-access library's exports with test ports: a configuration, one
// present device and the fake backend under the name "Fake".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "conduix/ConduixExports.h"

#include "FakeBackend.h"
#include "TestPorts.h"

inline constexpr uint32_t kFixtureProductId = 0xA361; // 41825

std::string ConfigWithBackend(const std::string& backend, uint32_t productId = kFixtureProductId);
PresentDevice FixtureDevice(uint32_t productId = kFixtureProductId,
                            const std::u16string& path = u"\\\\?\\fixture#0\\ConduixDevice");

class ConduixTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Init with one listed device served by the fake backend.
    void InitWithFakeDevice();

    const ConduixApi& api = ConduixStaticApi();
    TestPorts& ports = GetTestPorts();
    int initCalls = 0;
};
