// Fails a test that leaves pool blocks behind, and clears fault injection.
#pragma once

#include <gtest/gtest.h>
#include <ksim/Faults.h>
#include <ksim/Pool.h>

#include <cstddef>

class PoolBalanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ksim::SimFaults::Reset();
        _liveAtStart = ksim::SimPool::LiveCount();
    }
    void TearDown() override {
        ksim::SimFaults::Reset();
        EXPECT_EQ(ksim::SimPool::LiveCount(), _liveAtStart) << "pool blocks leaked";
    }

  private:
    size_t _liveAtStart = 0;
};
