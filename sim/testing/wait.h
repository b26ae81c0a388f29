// Test support for firmware tests: let virtual time pass as firmware does
// while it waits for an interrupt, serving interrupts on the way.
#pragma once

#include <cstdint>

#include "platform/hw.h"
#include "sim/board.h"

namespace sim::testing {

// Stops at ns exactly when no model changes before it.
inline void wait_until(Board& board, uint64_t ns)
{
    while (board.now() < ns) {
        if (board.next_change() > ns)
            board.advance(ns - board.now());
        else
            irq_point();
    }
}

}  // namespace sim::testing
