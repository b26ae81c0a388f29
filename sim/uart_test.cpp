/*
 * Exercises the UART model through its registers and back door: divisor latch, character timing,
 * transmit status, receive queue and callbacks. Time stands still unless a test calls at(), so
 * consecutive writes happen at the same instant. Reading the line status is itself an action: it
 * moves a waiting byte into the shift register and may ask the input source for more.
 */
#include "sim/uart.h"

#include <gtest/gtest.h>

namespace {

using sim::Uart;

class UartModelTest : public ::testing::Test {
protected:
    void at(uint64_t ns) { uart.advance_to(ns); }
    uint32_t lsr() { return uart.read32(Uart::lsr); }

    sim::GuestErrors errors;
    Uart uart{errors};
};

TEST_F(UartModelTest, DivisorLatchSitsBehindLcrBit7)
{
    uart.write32(Uart::lcr, 0x80);
    uart.write32(Uart::rbr_thr_dll, 0x34);
    uart.write32(Uart::ier_dlh, 0x12);
    EXPECT_EQ(uart.read32(Uart::rbr_thr_dll), 0x34u);
    uart.write32(Uart::lcr, 0x03);
    EXPECT_EQ(uart.divisor(), 0x1234u);
    // With DLAB set, the write to offset 0 went to the divisor and not to the transmitter, so
    // nothing was logged.
    EXPECT_EQ(uart.output(), "");
    uart.write32(Uart::rbr_thr_dll, 'x');
    EXPECT_EQ(uart.output(), "x");
}

TEST_F(UartModelTest, TransmitterStatusFollowsCharacterTime)
{
    uart.write32(Uart::lcr, 0x80);
    uart.write32(Uart::rbr_thr_dll, 7);
    uart.write32(Uart::lcr, 0x03);
    const uint64_t c = uart.char_ns();
    // The 10 bits are start, eight data and one stop, each 16 * 7 clocks long; the division
    // truncates to 82,962 ns.
    EXPECT_EQ(c, 10ull * 16 * 7 * 1'000'000'000 / 13'500'000);
    EXPECT_EQ(lsr() & 0x60, 0x60u);
    uart.write32(Uart::rbr_thr_dll, 'a');  // straight into the shift register
    EXPECT_EQ(lsr() & 0x60, 0x20u);
    uart.write32(Uart::rbr_thr_dll, 'b');  // waits in the holding register
    EXPECT_EQ(lsr() & 0x60, 0x00u);
    at(c);
    // 'b' moves to the shift register now, and its character time counts from the end of 'a',
    // which puts the end at 2 * c.
    EXPECT_EQ(lsr() & 0x60, 0x20u);
    at(2 * c - 1);
    EXPECT_EQ(lsr() & 0x60, 0x20u);
    EXPECT_EQ(uart.next_change_ns(2 * c - 1), 2 * c);
    at(2 * c);
    EXPECT_EQ(lsr() & 0x60, 0x60u);
    EXPECT_EQ(uart.next_change_ns(2 * c), UINT64_MAX);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(uart.take_output(), "ab");
    EXPECT_EQ(uart.output(), "");
}

TEST_F(UartModelTest, CharacterTimeCountsFrameBits)
{
    uart.set_clock_hz(16'000'000);  // one bit per microsecond at divisor 1
    struct Case {
        uint32_t lcr;
        // A character takes 500 ns per half bit here. For 0x04 that is 2 * (1 + 5) + 3 = 15 half
        // bits, because five data bits get one and a half stop bits.
        uint64_t ns;
    } cases[] = {{0x03, 10'000}, {0x00, 7'000}, {0x0b, 11'000}, {0x07, 11'000}, {0x04, 7'500}};
    for (const Case& k : cases) {
        uart.write32(Uart::lcr, k.lcr);
        EXPECT_EQ(uart.char_ns(), k.ns) << k.lcr;
    }
}

TEST_F(UartModelTest, WriteWhileHoldingRegisterFullIsAGuestError)
{
    uart.write32(Uart::rbr_thr_dll, 'a');
    uart.write32(Uart::rbr_thr_dll, 'b');
    // No time has passed, so 'a' still occupies the shift register and 'b' the holding register.
    uart.write32(Uart::rbr_thr_dll, 'c');
    EXPECT_TRUE(errors.take("holding register is full"));
    uart.write32(Uart::lsr, 0);
    EXPECT_TRUE(errors.take("read-only"));
}

TEST_F(UartModelTest, ReceivedBytesArriveInOrderAtTheirTime)
{
    uart.feed("ab");
    uart.feed_at(1000, "c");
    // Stamped max(500, 1000) = 1000, which is why only "ab" has arrived at 900.
    uart.feed_at(500, "d");  // not before the byte ahead of it
    EXPECT_EQ(uart.next_change_ns(0), UINT64_MAX);  // "ab" waits already
    std::string got;
    for (uint64_t t = 0; t <= 1000; t += 100) {
        at(t);
        // Reading RBR removes the byte, so this drains everything due at t and then ends.
        while (lsr() & 1)
            got.push_back(char(uart.read32(Uart::rbr_thr_dll)));
        if (t == 900) {
            EXPECT_EQ(got, "ab");
        }
    }
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(uart.rx_pending(), 0u);
    // RBR keeps the last byte once the queue is empty.
    EXPECT_EQ(uart.read32(Uart::rbr_thr_dll), uint32_t('d'));
}

TEST_F(UartModelTest, EmptyQueueAsksTheInputSource)
{
    int asked = 0;
    uart.on_rx_empty([&](Uart& u) {
        if (++asked == 2)
            u.feed("z");
    });
    // Each status read on an empty queue calls the source once: the first gets nothing, the second
    // gets 'z', which is due at once.
    EXPECT_EQ(lsr() & 1, 0u);
    EXPECT_EQ(lsr() & 1, 1u);
    EXPECT_EQ(uart.read32(Uart::rbr_thr_dll), uint32_t('z'));
    std::string sink;
    uart.on_transmit = [&](uint8_t b) { sink.push_back(char(b)); };
    uart.write32(Uart::rbr_thr_dll, 'q');
    // The callback runs inside the register write, so no time needs to pass.
    EXPECT_EQ(sink, "q");
}

}  // namespace
