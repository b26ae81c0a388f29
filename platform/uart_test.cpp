#include "platform/ticks.h"
#include "platform/uart_timed.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/irq.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/testing/console.h"

namespace {

// One millisecond in the nanoseconds that board.now() counts.
constexpr uint64_t kMs = 1'000'000;

class UartInputTest : public sim::testing::ConsoleTest {
protected:
    // The bootloader's order: interrupt controller, UART, tick timers.
    void SetUp() override
    {
        // vic_init() disables every interrupt line, so a line enabled before it would be lost.
        vic_init();
        uart_init();
        ticks_init();
    }
};

TEST_F(UartInputTest, InitSetsDivisor7For13500000HzAnd8N1)
{
    // Both divisor bytes are written behind the latch bit.
    board.uart.write32(sim::Uart::lcr, 0x80);
    // Puts 0x12 in the high divisor byte. Were uart_init() to write the low byte only, the divisor
    // would read 0x1207 instead of 7.
    board.uart.write32(sim::Uart::ier_dlh, 0x12);
    board.uart.write32(sim::Uart::lcr, 0x00);
    uart_init();
    EXPECT_EQ(board.rct.reg(sim::Rct::uart_div), 2u);
    // 13500000 / (16 * 115200) is about 7.3; with the whole number 7 the line runs at about 120536
    // baud.
    EXPECT_EQ(board.uart.divisor(), 7u);
    EXPECT_EQ(board.uart.line_control(), 0x03u);
    EXPECT_EQ(console.output(), "");  // the divisor bytes went to the latch
}

// One call of a line reader: typed is queued before the call, result is the returned length, line
// the text in the buffer, echo what was sent back and unread the number of bytes the call left in
// the receiver.
struct LineCase {
    const char* typed;
    int size;
    int result;
    const char* line;
    const char* echo;
    size_t unread;
};

class UartLineTest : public UartInputTest {
protected:
    // N comes from the table itself, and the reader is passed as a pointer because both line calls
    // have the same signature.
    template <size_t N>
    void check_lines(const LineCase (&cases)[N], int (*read)(char*, int, int))
    {
        for (const LineCase& c : cases) {
            char buf[256];
            // With no zero byte in the buffer beforehand, the text comparison also shows that the
            // reader wrote the terminator.
            std::memset(buf, 'Z', sizeof buf);
            console.type(c.typed);
            // t = 0 sets no time limit, so each case has to end by a line end or a full buffer;
            // otherwise the call would not return.
            EXPECT_EQ(read(buf, c.size, 0), c.result) << c.typed;
            EXPECT_STREQ(buf, c.line) << c.typed;
            EXPECT_EQ(console.take(), c.echo) << c.typed;
            EXPECT_EQ(console.unread(), c.unread) << c.typed;
            // Drops what the case left, such as the LF of a CR LF, which would otherwise be read
            // by the next case.
            uart_rx_flush();
        }
    }
};

TEST_F(UartLineTest, LineEditorEchoesAndEdits)
{
    const LineCase cases[] = {
        {"ab\bc\r", 256, 2, "ac", "ab\b \bc\r\n", 0},
        {"\bx\r", 256, 1, "x", "x\r\n", 0},
        {"ab\b\b\bc\n", 256, 1, "c", "ab\b \b\b \bc\r\n", 0},
        {"\r", 256, 0, "", "\r\n", 0},
        {"ab\r\n", 256, 2, "ab", "ab\r\n", 1},
        {"\t\x1b\x01\r", 256, 3, "\t\x1b\x01", "\t\x1b\x01\r\n", 0},
        // DEL, what terminals send for Backspace, erases as BS does.
        {"ab\x7f" "c\r", 256, 2, "ac", "ab\b \bc\r\n", 0},
        {"\x7fx\b\x7fy\r", 256, 1, "y", "x\b \by\r\n", 0},
        // A full buffer still takes the line end and BS; anything else makes
        // the line too long, and it is dropped up to its end.
        {"abc\r", 4, 3, "abc", "abc\r\n", 0},
        {"abc\bd\r", 4, 3, "abd", "abc\b \bd\r\n", 0},
        {"abcdef\b\rg", 4, 0, "", "abc\r\nline too long!\r\n", 1},
        {"a", 1, 0, "", "", 1},
    };
    check_lines(cases, uart_get_line);
}

TEST_F(UartInputTest, LineEndAfterCrGivesAnEmptyNextLine)
{
    char buf[256];
    console.type("boot\r\n");
    EXPECT_EQ(uart_get_line(buf, sizeof buf, 0), 4);
    // The first call stopped at CR; the LF still waiting ends this one at once, with its own CR LF
    // echoed.
    EXPECT_EQ(uart_get_line(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(console.take(), "boot\r\n\r\n");
}

TEST_F(UartInputTest, OverLongLineIsRefusedWhole)
{
    // The tail would otherwise be read as a line of its own.
    char buf[256];
    std::memset(buf, 'Z', sizeof buf);
    console.type(std::string(255, 'q') + " erase ptb\rok\r");
    EXPECT_EQ(uart_get_line(buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(console.take(), std::string(255, 'q') + "\r\nline too long!\r\n");
    EXPECT_EQ(uart_get_line(buf, sizeof buf, 0), 2);
    EXPECT_STREQ(buf, "ok");
    EXPECT_EQ(console.take(), "ok\r\n");

    // A time-out ends the dropping as a line end does.
    uint64_t start = board.now();
    console.type(std::string(300, 'q'));
    EXPECT_EQ(uart_get_line(buf, sizeof buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_GE(board.now() - start, 1000 * kMs);
    EXPECT_EQ(console.take(), std::string(255, 'q') + "\r\nline too long!\r\n");
}

TEST_F(UartInputTest, LineSizesBelowOneTouchNothing)
{
    char buf[2] = {'Z', 'Z'};
    console.type("a\r");
    for (int size : {0, -1}) {
        // Passing buf + 1 puts a guard byte in front: a terminator stored at index size - 1 for
        // size 0 would land in buf[0], one at index 0 in buf[1].
        EXPECT_EQ(uart_get_line(buf + 1, size, 0), 0);
        EXPECT_EQ(uart_read_line(buf + 1, size, 0), 0);
    }
    EXPECT_EQ(std::string(buf, 2), "ZZ");
    EXPECT_EQ(console.unread(), 2u);
}

TEST_F(UartLineTest, SilentLineSkipsLeadingLineEndsAndKeepsBackspace)
{
    const LineCase cases[] = {
        {"\r\nok\r", 256, 2, "ok", "", 0},
        {"\n\n\bx\n", 256, 2, "\bx", "", 0},
        {"a\r\n", 256, 1, "a", "", 1},
        {"\r\nabc\n", 4, 3, "abc", "", 0},
        {"\r\nabcdef\rg", 4, 0, "", "", 1},
        {"a", 1, 0, "", "", 1},
    };
    check_lines(cases, uart_read_line);
}

TEST_F(UartInputTest, RawBytesAreDataWithoutEcho)
{
    uint8_t buf[8] = {};
    // The length is given because the text starts with a zero byte, which would otherwise end it.
    console.type(std::string("\0\r\b\xff\n", 5));
    EXPECT_EQ(uart_read_bytes(buf, 0, 0), 0);
    EXPECT_EQ(uart_read_bytes(buf, -1, 0), 0);
    EXPECT_EQ(console.unread(), 5u);
    EXPECT_EQ(uart_read_bytes(buf, 4, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), std::string("\0\r\b\xff", 4));
    EXPECT_EQ(console.unread(), 1u);
    EXPECT_EQ(console.output(), "");
}

TEST_F(UartInputTest, TimeOutCountsFromTheStartOfTheCall)
{
    // t = 1 allows ten ticks: the call ends at the eleventh, whatever came.
    enum Reader { edited, silent, raw };
    struct Case {
        Reader reader;
        int result;
        const char* got;
    } cases[] = {{edited, 2, "ab"}, {silent, 2, "ab"}, {raw, 2, "ab"}};
    for (const Case& c : cases) {
        uint64_t start = board.now();
        console.type_at(start + 500 * kMs, "a");
        // This comes after the nominal second but before the eleventh tick, so it still counts. A
        // limit that restarted at "a" would run past 1500 ms and break the upper bound below.
        console.type_at(start + 1050 * kMs, "b");
        // Zero-filled, so the text comparison does not depend on the raw reader ending its bytes
        // with a terminator.
        char buf[16] = {};
        // The raw read asks for five bytes and gets two, so only the time-out can end it.
        int got = c.reader == edited   ? uart_get_line(buf, sizeof buf, 1)
                  : c.reader == silent ? uart_read_line(buf, sizeof buf, 1)
                                       : uart_read_bytes(reinterpret_cast<uint8_t*>(buf), 5, 1);
        uint64_t spent = board.now() - start;
        EXPECT_EQ(got, c.result) << c.reader;
        EXPECT_STREQ(buf, c.got) << c.reader;
        EXPECT_GE(spent, 1000 * kMs) << c.reader;
        EXPECT_LE(spent, 1200 * kMs) << c.reader;
        EXPECT_EQ(console.take(), c.reader == edited ? "ab" : "") << c.reader;
    }
}

TEST_F(UartInputTest, NoTimeOutWaitsForInput)
{
    uint64_t start = board.now();
    console.type_at(start + 5000 * kMs, "late\r");
    char buf[16];
    EXPECT_EQ(uart_get_line(buf, sizeof buf, 0), 4);
    EXPECT_GE(board.now() - start, 5000 * kMs);
    uint8_t c = 0;
    console.type_at(board.now() + 3000 * kMs, "!");
    uart_getc(&c);
    EXPECT_EQ(c, '!');
}

TEST_F(UartInputTest, WaitEnterTakesCrLfOrEscAndDropsTheRest)
{
    // The time is checked before the receiver: with 0 ms even a waiting CR is not taken and stays
    // unread. Other bytes are consumed while waiting, so "abc" is gone after the time-out, but
    // after an Enter the call returns at once and leaves x.
    struct Case {
        uint32_t ms;
        const char* typed;
        int result;
        size_t unread;
    } cases[] = {
        {0, "\r", 0, 1}, {50, "a\r", 1, 0}, {50, "\n", 1, 0},  {50, "\x1b", 1, 0},
        {50, "abc", 0, 0}, {50, "", 0, 0},  {50, "\rx", 1, 1},
    };
    for (const Case& c : cases) {
        console.type(c.typed);
        uint64_t start = board.now();
        EXPECT_EQ(uart_wait_enter(c.ms), c.result) << c.typed;
        EXPECT_EQ(console.unread(), c.unread) << c.typed;
        // The call starts timer 2 and has to stop it on both ways out, on Enter and on time-out.
        EXPECT_EQ(board.timers.control_word(), TIMER_RUN) << "timer 2 stopped again";
        if (c.result == 0) {
            EXPECT_LE(board.now() - start, c.ms * kMs + kMs / 10) << c.typed;
            // The millisecond of tolerance is added on the left, since subtracting it on the right
            // would wrap below zero for 0 ms.
            EXPECT_GE(board.now() - start + kMs, c.ms * kMs) << c.typed;
        }
        uart_rx_flush();
    }
    EXPECT_EQ(console.output(), "");
}

TEST_F(UartInputTest, TimedWaitsEndWhenTheTimerStandsStill)
{
    // No tick comes: the spin rounds bound each wait, a little past its
    // time-out.
    board.timers.stop_clock(true);
    struct Case {
        const char* what;
        std::function<int()> wait;
        uint64_t ms;
    } cases[] = {
        {"key wait", [] { return uart_wait_enter(50); }, 50},
        {"line", [] { char b[8]; return uart_get_line(b, sizeof b, 1); }, 1000},
        {"bytes", [] { uint8_t b[4]; return uart_read_bytes(b, 4, 2); }, 2000},
    };
    for (const Case& c : cases) {
        uint64_t start = board.now();
        EXPECT_EQ(c.wait(), 0) << c.what;
        EXPECT_GE(board.now() - start, c.ms * kMs) << c.what;
        EXPECT_LE(board.now() - start, c.ms * kMs * 3 / 2 + 250 * kMs) << c.what;
    }
    EXPECT_EQ(console.output(), "");
}

TEST_F(UartInputTest, ByteAccessorsConsumeOnlyWhenTheySay)
{
    EXPECT_EQ(uart_rx_ready(), 0);
    EXPECT_EQ(uart_getc_nowait(), -1);
    console.type("ab\xff");
    EXPECT_EQ(uart_rx_ready(), 1);
    EXPECT_EQ(console.unread(), 3u);
    EXPECT_EQ(uart_getc_nowait(), 'a');
    uint8_t c = 0;
    uart_getc(&c);
    EXPECT_EQ(c, 'b');
    // 0xff comes back as 255, distinct from the -1 that means no byte.
    EXPECT_EQ(uart_getc_nowait(), 0xff);
    console.type("xyz");
    uart_rx_flush();
    EXPECT_EQ(console.unread(), 0u);
    EXPECT_EQ(uart_rx_ready(), 0);
}

}  // namespace
