/*
 * Runs the diagnostics on a simulated board whose inputs are scheduled in advance: ADC levels,
 * infrared codes, key presses and stuck memory bits. The loops under test end on a key, so each
 * test of one queues that key before it starts the call. Tests then compare the exact console text
 * and look at the registers or memory left behind. The last two cover the words of the diag
 * command and the functions that stand in for NAND and NOR.
 */
#include "bootloader/diag.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/cmd.h"
#include "bootloader/media_stubs.h"
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/mmu.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/testing/console.h"

namespace {

// One millisecond in the unit that board.now() counts in.
constexpr uint64_t kMs = 1'000'000;

class DiagTest : public sim::testing::ConsoleTest {
protected:
    // The ADC and GPIO tests wait on tick counters, so the interrupt controller and the ticks have
    // to be started here.
    void SetUp() override
    {
        vic_init();
        uart_init();
        ticks_init();
        cmd_table_init();
    }

    int run(const std::string& line)
    {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return cmd_dispatch(buf.data());
    }
};

const char kAdcHead[] = "running ADC diagnostics...\r\npress any key to quit!\r\n";
const char kIrHead[] = "running IR diagnostics...\r\npress any key to quit!\r\n";

// Channel 2 changes after 2 s and the key comes after 4 s. With a 100 ms tick a round takes about
// 300 ms, so around a dozen conversions take place but just two lines are printed.
TEST_F(DiagTest, AdcPrintsTheFirstReadingAndThenOnlyChangesUntilAKey)
{
    for (unsigned ch = 0; ch < 4; ++ch)
        board.adc.set_input(ch, 10 * (ch + 1));
    board.adc.set_input(2, 1023, board.now() + 2000 * kMs);
    console.type_at(board.now() + 4000 * kMs, "k");
    EXPECT_EQ(run("diag adc"), 0);
    EXPECT_EQ(console.take(), std::string(kAdcHead) + "[10] [20] [30] [40]          \r" +
                                  "[10] [20] [1023] [40]          \r" + "\r\ndone!\r\n");
    EXPECT_GT(board.adc.conversions(), 5u);  // unchanged readings are not printed
    EXPECT_EQ(console.unread(), 1u);         // the key stays for the shell
    EXPECT_EQ(board.adc.reg(sim::Adc::power), 0u);
    EXPECT_EQ(board.adc.reg(sim::Adc::reg_14), 1u);
}

// With a key already waiting the loop body is not entered, so there are no readings between the
// heading and the final message.
TEST_F(DiagTest, AdcEndsBeforeAnyConversionWhenAKeyIsWaiting)
{
    console.type("x");
    diag_adc();
    EXPECT_EQ(console.take(), std::string(kAdcHead) + "\r\ndone!\r\n");
    EXPECT_EQ(board.adc.conversions(), 0u);
    EXPECT_EQ(console.unread(), 1u);
}

TEST_F(DiagTest, IrPrintsCodesEightToALineUntilAKey)
{
    std::string want = kIrHead;
    for (uint32_t i = 1; i <= 10; ++i) {
        // Codes 101 to 110 arrive 50 ms apart, the last after 500 ms, well before the key at 1000
        // ms. The line must break after 108, leaving 109 and 110 on the second line.
        board.ir.receive(100 + i, board.now() + i * 50 * kMs);
        want += std::to_string(100 + i) + " ";
        if (i == 8)
            want += "\r\n";
    }
    console.type_at(board.now() + 1000 * kMs, "q");
    diag_ir();
    EXPECT_EQ(console.take(), want + "\r\ndone!\r\n");
    EXPECT_EQ(console.unread(), 1u);
    EXPECT_EQ(board.ir.control_reg(), 0u);
    EXPECT_EQ(board.rct.reg(0x44) & 0xffff, 0x800u);
    // Pin 35 is bit 3 of bank 1, since each bank holds 32 pins.
    EXPECT_TRUE(board.gpio[1].reg(sim::GpioBank::afsel) & (1u << (IR_INPUT_PIN - 32)));
}

TEST_F(DiagTest, IrWithoutSignalEndsOnTheKey)
{
    console.type_at(board.now() + 10 * kMs, "q");
    diag_ir();
    EXPECT_EQ(console.take(), std::string(kIrHead) + "\r\ndone!\r\n");
    EXPECT_EQ(console.unread(), 1u);
}

TEST_F(DiagTest, GpioWalkTakesTwoTicksAStepAndRestoresBothBanks)
{
    const uint32_t regs[] = {sim::GpioBank::data, sim::GpioBank::dir, sim::GpioBank::afsel,
                             sim::GpioBank::mask, sim::GpioBank::reg_2c};
    for (unsigned b = 0; b < 2; ++b) {
        // The value depends on both register and bank, so a restore that mixed up either would be
        // noticed.
        for (uint32_t r : regs)
            board.gpio[b].write32(r, 0x1234500 + r + b);
    }
    uint64_t start = board.now();
    diag_gpio();
    EXPECT_EQ(console.take(), "running gpio diagnostics ... done!\r\n");
    // 128 steps of two 100 ms ticks each make at least 25.6 s of simulated time.
    EXPECT_GE(board.now() - start, 128 * 200 * kMs);
    for (unsigned b = 0; b < 2; ++b) {
        for (uint32_t r : regs)
            EXPECT_EQ(board.gpio[b].read32(r), 0x1234500 + r + b) << b << " " << r;
    }
}

// The second case has the data cache on: a test that wrote and read back
// through the line that the word's first read filled would miss the bit.
TEST_F(DiagTest, MemStopsAtTheStuckBitAndKeepsMemory)
{
    // The bits in mask are stuck at those in value: bit 8 stuck at 0 in the first case, bit 2
    // stuck at 1 in the second.
    struct Case {
        bool cached;
        uint32_t word, mask, value;
        const char* failure;
    } cases[] = {
        {false, 0xc0123458u, 0x100, 0, "memory failure at 0xc0123458!\r\n"},
        {true, 0xc0100040u, 0x4, 0x4, "memory failure at 0xc0100040!\r\n"},
    };
    for (const Case& c : cases) {
        // Nothing turns the cache off again between cases, so the uncached case has to come first.
        if (c.cached) {
            board.fit_data_cache();
            mmu_init();
            dcache_enable();
        }
        board.dram.inject_stuck_bits(c.word, c.mask, c.value);
        // The second case's bad word lies inside this area. Its stuck bit is already 1 in 0xa7
        // (binary 10100111), so the fill can still be read back unchanged.
        std::memset(board.dram.bytes(0xc0100000u), 0xa7, 0x100);
        diag_mem();
        EXPECT_EQ(console.take(), std::string("running memory test ...\r\nregion 0xc0000000 - 0xc00fffff skipped\r\n"
                                              "testing 0xc0100000 - 0xc01fffff ... \r\n") +
                                      c.failure);
        // The memory test overwrites what it checks, so finding the fill again shows that it put
        // the contents back, even in the region where it failed.
        for (uint32_t i = 0; i < 0x100; ++i)
            ASSERT_EQ(*board.dram.bytes(0xc0100000u + i), 0xa7) << i;
        // An empty mask removes the defect before the next case.
        board.dram.inject_stuck_bits(c.word, 0, 0);
    }
    // The memory test must leave the data cache switched on if it found it on.
    EXPECT_TRUE(cpu_read_control() & cp15_ctrl::dcache);
}

// A missing or unknown first word is an error, while problems further along return 0, with the
// help text or with no output. The placeholders' own return values don't come through: "diag nand
// read" gives 0 although diag_nand_read returns 16.
TEST_F(DiagTest, DiagChoosesItsTestOrPlaceholderByTheWords)
{
    const std::string help = cmd_find("diag")->help;
    const struct {
        const char* line;
        std::string out;
        int result;
    } cases[] = {
        {"diag", "unrecognized diag command!\r\n", -1},
        {"diag xyz", "unrecognized diag command!\r\n", -1},
        {"diag nand", help, 0},
        {"diag nand bogus", help, 0},
        {"diag nand part bst 3 x", help, 0},
        {"diag nand bogus x", "", 0},
        {"diag nor", "", 0},
        {"diag nor verify x", "", 0},
        {"diag nand read", "NAND disabled!\r\n", 0},
        {"diag nand prog", "NAND disabled!\r\n", 0},
        {"diag nand erase", "NAND disabled!\r\n", 0},
        {"diag nand verify", "NAND disabled!\r\n", 0},
        {"diag nand erase 100", "NAND disabled!\r\n", 0},
        {"diag nand verify boot", "NAND disabled!\r\n", 0},
        {"diag nand rclm all", "NAND disabled!\r\n", 0},
        {"diag nand part bst", "NAND disabled!\r\n", 0},
        {"diag nand part all 3", "NAND disabled!\r\n", 0},
        {"diag nor verify", "NOR disabled!\r\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(console.take(), c.out) << c.line;
    }
}

// The counts are the lengths of the messages with their line ends: "NAND disabled!" has 14
// characters plus 2, and the NOR text is one shorter. diag_nand_verify differs and returns 0.
TEST_F(DiagTest, PlaceholdersReturnTheirPrintsCount)
{
    char* none[] = {nullptr};
    EXPECT_EQ(diag_nand_read(), 16);
    EXPECT_EQ(diag_nand_prog(), 16);
    EXPECT_EQ(diag_nand_rclm(0, none), 16);
    EXPECT_EQ(diag_nand_part("bst", 1), 16);
    EXPECT_EQ(diag_nand_erase(0, none), 16);
    EXPECT_EQ(diag_nand_verify(0, none), 0);
    EXPECT_EQ(diag_nor_verify(0, none), 15);
    EXPECT_EQ(boot_pba_hook(), 0);
}

}  // namespace
