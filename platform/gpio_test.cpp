/*
 * Drives the GPIO functions and compares the registers of the three simulated banks with the
 * expected bits. Each test starts from gpio_init(), whose known register values let whole
 * registers be compared. The cases cover the start-up state, the mapping from pin to bank and bit,
 * pins past the last bank, and claiming a pin as input.
 */
#include "platform/gpio.h"

#include <gtest/gtest.h>

#include "sim/testing/board_fixture.h"

namespace {

using sim::GpioBank;

class GpioTest : public sim::testing::BoardTest {};

TEST_F(GpioTest, InitPutsEveryPinUnderHardwareControlButPin64)
{
    gpio_init();
    for (unsigned b = 0; b < 3; ++b) {
        // Pin 64 is bit 0 of bank 2, the one afsel bit that gpio_init() clears.
        uint32_t pin0 = b == 2 ? 1u : 0u;
        EXPECT_EQ(board.gpio[b].reg(GpioBank::afsel), 0xffffffffu & ~pin0) << b;
        EXPECT_EQ(board.gpio[b].reg(GpioBank::dir), 0u) << b;
        EXPECT_EQ(board.gpio[b].reg(GpioBank::mask), 0xffffffffu) << b;
        EXPECT_EQ(board.gpio[b].reg(GpioBank::reg_2c), 0xffffffffu) << b;
    }
    board.gpio[2].set_input(0, true);
    EXPECT_EQ(gpio_get(64), 1u);
    board.gpio[2].set_input(0, false);
    EXPECT_EQ(gpio_get(64), 0u);
}

TEST_F(GpioTest, PinNumbersSelectBankAndBit)
{
    struct Case {
        uint32_t pin;
        unsigned bank;
        uint32_t bit;
    } cases[] = {{0, 0, 1u << 0}, {31, 0, 1u << 31}, {32, 1, 1u << 0},
                 {63, 1, 1u << 31}, {64, 2, 1u << 0}, {95, 2, 1u << 31}};
    for (const Case& c : cases) {
        // Starting over clears dir and data in all banks, so the checks below can demand that
        // c.bit is the sole bit set.
        gpio_init();
        gpio_set_output(c.pin);
        gpio_set_high(c.pin);
        EXPECT_EQ(board.gpio[c.bank].reg(GpioBank::dir), c.bit) << c.pin;
        EXPECT_EQ(board.gpio[c.bank].reg(GpioBank::data), c.bit) << c.pin;
        EXPECT_EQ(board.gpio[c.bank].reg(GpioBank::afsel) & c.bit, 0u) << c.pin;
        EXPECT_EQ(gpio_get(c.pin), 1u) << c.pin;
        gpio_set_low(c.pin);
        EXPECT_EQ(gpio_get(c.pin), 0u) << c.pin;
        gpio_set_hw_mode(c.pin);
        EXPECT_EQ(board.gpio[c.bank].reg(GpioBank::afsel) & c.bit, c.bit) << c.pin;
        EXPECT_EQ(board.gpio[c.bank].reg(GpioBank::mask) & c.bit, 0u) << c.pin;
    }
}

TEST_F(GpioTest, PinsFrom96OnChangeNothing)
{
    gpio_init();
    // Snapshots registers 0x00, 0x04 and 0x18, which are data, dir and afsel, for each bank.
    uint32_t before[3][3];
    for (unsigned b = 0; b < 3; ++b)
        for (unsigned r = 0; r < 3; ++r)
            before[b][r] = board.gpio[b].reg(GpioBank::Reg(r == 0 ? 0x00 : r == 1 ? 0x04 : 0x18));
    // 96 is the first pin past bank 2: 96 - 64 gives shift 32, which place_of() turns into an
    // empty bit mask.
    for (uint32_t pin : {96u, 100u, 127u}) {
        gpio_set_output(pin);
        gpio_set_high(pin);
        gpio_set_hw_mode(pin);
        gpio_set_input(pin);
        EXPECT_EQ(gpio_get(pin), 0u);
    }
    for (unsigned b = 0; b < 3; ++b)
        for (unsigned r = 0; r < 3; ++r)
            EXPECT_EQ(board.gpio[b].reg(GpioBank::Reg(r == 0 ? 0x00 : r == 1 ? 0x04 : 0x18)), before[b][r]);
}

TEST_F(GpioTest, InputClaimClearsDirectionThenAfselThenSetsMask)
{
    gpio_init();
    // Claiming the pin as output first sets its direction bit, so the input claim has something to
    // clear. Pin 40 is bit 8 of bank 1.
    gpio_set_output(40);
    gpio_set_input(40);
    EXPECT_EQ(board.gpio[1].reg(GpioBank::dir) & (1u << 8), 0u);
    EXPECT_EQ(board.gpio[1].reg(GpioBank::afsel) & (1u << 8), 0u);
    EXPECT_EQ(board.gpio[1].reg(GpioBank::mask) & (1u << 8), 1u << 8);
}

}  // namespace
