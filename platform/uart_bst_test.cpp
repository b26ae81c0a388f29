/*
 * Checks the first stage's console on a simulated board: the registers uart_init() leaves behind,
 * then line, byte and Enter reads, with typed input that partly arrives only after a long wait.
 */
#include "platform/uart_bst.h"

#include <gtest/gtest.h>

#include "platform/gpio.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/testing/console.h"

namespace {

constexpr uint64_t kMs = 1'000'000;

class UartBstTest : public sim::testing::ConsoleTest {};

TEST_F(UartBstTest, InitSetsTheUartClockAndClaimsTheConsolePins)
{
    // The old contents show what is replaced and what is kept: divider 5 becomes 2, while pin bits
    // already set survive, as in 0x101 | 0xc000 = 0xc101.
    board.rct.set_reg(sim::Rct::uart_div, 5);
    board.gpio[0].write32(sim::GpioBank::afsel, 0x00000101);
    board.gpio[0].write32(sim::GpioBank::reg_2c, 0x80000000);
    uart_init();
    EXPECT_EQ(board.rct.reg(sim::Rct::uart_div), 2u);
    EXPECT_EQ(board.uart.divisor(), 7u);
    EXPECT_EQ(board.uart.line_control(), 0x03u);
    EXPECT_EQ(board.gpio[0].reg(sim::GpioBank::afsel), 0x0000c101u);
    EXPECT_EQ(board.gpio[0].reg(sim::GpioBank::reg_2c), 0x8000c003u);
    EXPECT_EQ(console.output(), "");
}

TEST_F(UartBstTest, InputWaitsWithoutLimitAndNeedsNoTicks)
{
    uart_init();
    uint64_t start = board.now();
    console.type_at(start + 2000 * kMs, "ab\bc\r");
    char buf[16];
    EXPECT_EQ(uart_get_line(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ac");
    EXPECT_GE(board.now() - start, 2000 * kMs);
    EXPECT_EQ(console.take(), "ab\b \bc\r\n");

    // The silent read drops line ends before the first character, so this CR and LF yield no empty
    // line.
    console.type("\r\nok\r");
    EXPECT_EQ(uart_read_line(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ok");

    uint8_t bytes[3];
    // The explicit length keeps the leading zero byte, which would otherwise end the string.
    console.type_at(board.now() + 500 * kMs, std::string("\0\r\b", 3));
    EXPECT_EQ(uart_read_bytes(bytes, 3), 3);
    EXPECT_EQ(bytes[2], '\b');

    console.type_at(board.now() + 3000 * kMs, "xy\x1bz");
    EXPECT_EQ(uart_wait_enter(), 1);
    // x and y are skipped, ESC ends the wait, and z stays unread.
    EXPECT_EQ(console.unread(), 1u);
    EXPECT_EQ(board.timers.control_word(), 0u);  // no timer was started
}

}  // namespace
