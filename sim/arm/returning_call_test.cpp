// Code that the real bootloader calls and that returns gives the shell its
// interrupts back: the tick runs again, so the waits counted in it end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/arm/testing/arm_board.h"

namespace {

using namespace sim::arm::testing;

class ReturningCallTest : public ArmBoardTest {};

// diag adc waits two ticks before each sample: its first one shows.
TEST_F(ReturningCallTest, TickRunsAgainAfterTheCalledCodeReturns)
{
    const std::string code = "0xc0300000";
    const std::string store = "w32 " + code + " 0xe12fff1e\r";  // bx lr
    struct Case {
        std::string typed;
        std::vector<std::string> usb;
        std::string back;  // what the shell says when the code has returned
    } cases[] = {
        {store + "exec " + code + "\r", {}, "jumping to " + code + " ...\r\nkestrel> "},
        {store + "usbdl\r", {"--usb-start", code}, "Successfully transferred 0 bytes.\r\nkestrel> "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> more = {"--time-limit", "5000"};
        more.insert(more.end(), c.usb.begin(), c.usb.end());
        auto r = boot_arm(c.typed + "diag adc\rq", more);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t back = r.out.find(c.back);
        ASSERT_NE(back, std::string::npos) << r.out;
        EXPECT_NE(r.out.find("press any key to quit!\r\n[", back), std::string::npos) << r.out;
    }
}

}  // namespace
