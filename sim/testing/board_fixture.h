// Test support: a fresh simulated board per test, and runs that must end.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim/run_end.h"

namespace sim::testing {

// A test on a fresh board; unexpected guest errors fail it.
class BoardTest : public ::testing::Test {
protected:
    void TearDown() override;

    Board board;
};

// Runs firmware code that never returns and gives back how it ended; a
// return fails the test.
RunEnd run_to_end(const std::function<void()>& code);

}  // namespace sim::testing
