// Test support: a board with a CompactFlash card of the test's choosing and
// the console, timer and clocks that the driver needs.
#pragma once

#include <memory>

#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/board.h"
#include "sim/cf_card.h"
#include "sim/testing/console.h"

namespace cf_testing {

// The PLL word of a 216 MHz core (and CompactFlash) clock.
inline constexpr uint32_t kPll216MHz = 0x0f100100;

class CfTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        board.rct.set_reg(sim::Rct::pll, kPll216MHz);
        uart_init();
        timer_init();
    }

    sim::CfCard& insert(const sim::CfCardConfig& config = {})
    {
        inserted_ = std::make_unique<sim::CfCard>(config);
        board.cf.insert(inserted_.get());
        return *inserted_;
    }

private:
    std::unique_ptr<sim::CfCard> inserted_;
};

}  // namespace cf_testing
