// Test support: a fresh simulated board per test, and runs that must end.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/run_end.h"

namespace sim::testing {

// Puts the firmware state that outlives a test (statics of the firmware
// linked into this test binary) back as it is at start-up. A test binary
// whose firmware keeps such state defines it.
void reset_firmware_state() __attribute__((weak));

// A test on a fresh board and fresh firmware state; unexpected guest errors
// fail it.
class BoardTest : public ::testing::Test {
protected:
    BoardTest();
    void TearDown() override;

    Board board;
};

// Runs firmware code that never returns and gives back how it ended; a
// return fails the test.
RunEnd run_to_end(const std::function<void()>& code);

}  // namespace sim::testing
