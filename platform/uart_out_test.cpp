/*
 * Sends text and numbers through the console output calls on a simulated board and compares what
 * arrives, what the calls return and how much simulated time they take. The fixture supplies the
 * board and the console; console.take() hands over the output since the last take, so the cases of
 * a table do not mix.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/uart.h"
#include "sim/testing/console.h"

namespace {

class UartOutTest : public sim::testing::ConsoleTest {};

TEST_F(UartOutTest, HexPrintsFixedWidthLowerCase)
{
    // The two-digit form shows bits 7 to 4, then 3 to 0: 0x1ab gives a, then b, and the 1 above
    // them is not printed.
    struct Case {
        void (*put)(uint32_t);
        uint32_t v;
        const char* text;
    } cases[] = {
        {uart_put_hex32, 0, "00000000"},          {uart_put_hex32, 0xdeadbeef, "deadbeef"},
        {uart_put_hex32, 0x0000abcd, "0000abcd"}, {uart_put_hex32, 0xf0000001, "f0000001"},
        {uart_put_hex8, 0, "00"},                 {uart_put_hex8, 0x1ab, "ab"},
        {uart_put_hex8, 0x7, "07"},               {uart_put_hex8, 0xffffff5c, "5c"},
    };
    for (const Case& c : cases) {
        c.put(c.v);
        EXPECT_EQ(console.take(), c.text) << std::hex << c.v;
    }
}

TEST_F(UartOutTest, DecimalWithoutLeadingZerosUpToOneBillion)
{
    // The top place is 1000000000, so that value prints in full and the next one gives a lone '?'.
    // For 0 the units place ends the run of leading zeros, which leaves one digit.
    struct Case {
        uint32_t v;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {1000, "1000"},
        {123456789, "123456789"},
        {999999999, "999999999"},
        {1000000000, "1000000000"},
        {1000000001, "?"},
        {0xffffffff, "?"},
    };
    for (const Case& c : cases) {
        uart_put_dec(c.v);
        EXPECT_EQ(console.take(), c.text) << c.v;
    }
}

TEST_F(UartOutTest, PutsWritesBytesUntranslatedAndCountsThem)
{
    EXPECT_EQ(uart_puts(nullptr), 0);
    EXPECT_EQ(uart_puts(""), 0);
    EXPECT_EQ(console.output(), "");
    // Seven bytes: a, LF, b, CR, LF, 0x7f and 0xff. No CR is put in front of the first LF.
    EXPECT_EQ(uart_puts("a\nb\r\n\x7f\xff"), 7);
    EXPECT_EQ(console.take(), "a\nb\r\n\x7f\xff");
    EXPECT_EQ(uart_putc(0x141), 0x41);
    EXPECT_EQ(console.take(), "A");
}

TEST_F(UartOutTest, EachByteWaitsForTheWholeCharacterTime)
{
    // 8N1 at divisor 7 of 13.5 MHz: ten bits of 16 * 7 clocks each.
    board.uart.write32(sim::Uart::lcr, 0x83);
    // While bit 0x80 of the line control is set, this address is the low divisor byte. The write
    // below clears the bit, so that characters go out as data.
    board.uart.write32(sim::Uart::rbr_thr_dll, 7);
    board.uart.write32(sim::Uart::lcr, 0x03);
    // 1120 clocks make 82962 ns; multiplying before dividing keeps the integer result exact to the
    // nanosecond.
    uint64_t char_ns = 10ull * 16 * 7 * 1'000'000'000 / 13'500'000;
    uint64_t start = board.now();
    uart_puts("0123456789");
    uint64_t spent = board.now() - start;
    // The tenth byte is written once the ninth has left the shift register.
    EXPECT_GE(spent, 9 * char_ns);
    EXPECT_LT(spent, 9 * char_ns + 10 * 1000);
    EXPECT_EQ(console.take(), "0123456789");
}

TEST_F(UartOutTest, AStoppedTransmitterCostsOneBoundThenItsBytesAreDropped)
{
    board.uart.stop_transmitter(true);
    uint64_t start = board.now();
    EXPECT_EQ(uart_putc('a'), -1);
    // The first byte waits out the whole 100 ms bound before it is given up.
    EXPECT_GE(board.now() - start, 100'000'000u);
    EXPECT_LT(board.now() - start, 200'000'000u);
    start = board.now();
    uart_puts("bcd");
    // These three bytes look at the status once each and are dropped, with no further wait.
    EXPECT_LT(board.now() - start, 10'000u);
    board.uart.stop_transmitter(false);
    // The stopped flag is a static of the output code and outlives a test; this successful call
    // also clears it for the tests that follow.
    EXPECT_EQ(uart_putc('e'), 'e');
    EXPECT_EQ(console.take(), "e");
}

}  // namespace
