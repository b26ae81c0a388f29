// Test support: a fresh simulated board per test, and runs that must end.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/run_end.h"

namespace sim::testing {

// Puts the firmware state that outlives a test (statics of the firmware
// linked into this test binary) back as it is at start-up. Every test
// binary with firmware defines it.
void reset_firmware_state();

// A test of the models on a fresh board; unexpected guest errors fail it.
class ModelTest : public ::testing::Test {
protected:
    void TearDown() override;

    Board board;
};

// A test of firmware on a fresh board and fresh firmware state.
class BoardTest : public ModelTest {
protected:
    BoardTest() { reset_firmware_state(); }
};

// Runs firmware code that never returns and gives back how it ended; a
// return fails the test.
RunEnd run_to_end(const std::function<void()>& code);

}  // namespace sim::testing
