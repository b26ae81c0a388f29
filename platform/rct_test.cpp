/*
 * Runs the clock and reset routines on a simulated board and compares frequencies, register
 * contents, the ordered log of register writes and the CPU's operation log with fixed
 * expectations. Tests plant inputs with set_reg, which does not show up in the write log, and
 * clear the logs before the call when earlier steps would add to them. The PLL-change tests begin
 * with start_up, so that the cache and MMU sequence starts from the running state, and simulated
 * time shows whether the wait for lock took place.
 */
#include "platform/rct.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/pll_unit.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::CpuEvent;
using sim::CpuOp;
using sim::Rct;
using W = sim::Rct::Write;

class RctTest : public sim::testing::BoardTest {
protected:
    // The defaults keep bit 6 of +0x104 clear and the PLL clocks on, so a test that passes just a
    // word gets the plain formula.
    void set_pll(uint32_t word, uint32_t reg104 = 0, uint32_t pll_off = 0)
    {
        board.rct.set_reg(Rct::pll, word);
        board.rct.set_reg(Rct::reg_104, reg104);
        board.rct.set_reg(Rct::pll_off, pll_off);
    }

    // The state after start-up: MMU, caches and high vectors on.
    uint32_t start_up()
    {
        mmu_init();
        dcache_enable();
        icache_enable();
        board.cpu.clear_log();
        return board.cpu.control();
    }
};

TEST_F(RctTest, FrequenciesFollowThePllWordBit6AndTheOffRegister)
{
    // 0x0f130100 has S = 3: 432 MHz / 4 is 108 MHz, so the core reads 54 MHz. For 0x7f00f000 the
    // product 128 x 16 x 27 MHz wraps to 3756392448, half of which is the expected core value.
    // Off-register value 0x80000000 changes nothing, while 0x1 and 0x40000000 both give 0.
    struct Case {
        uint32_t word, reg104, pll_off;
        uint32_t core, bus;
    } cases[] = {
        {0x0f100100, 0, 0, 216000000, 108000000},
        {0x0f100101, 0, 0, 216000000, 108000000},
        {0x0f100100, 0x40, 0, 229500000, 114750000},
        {0x0f100100, 0x68300, 0, 216000000, 108000000},  // bit 6 clear
        {0x0f130100, 0, 0, 54000000, 27000000},           // S = 3
        {0x0b012000, 0, 0, 243000000, 121500000},         // N = 11, S = 1, D = 2
        {0x7f00f000, 0, 0, 1878196224, 939098112},       // the product wraps
        {0x0f100100, 0, 0x80000000, 216000000, 108000000},
        {0x0f100100, 0, 0x1, 0, 0},
        {0x0f100100, 0x40, 0x40000000, 0, 0},
    };
    for (const Case& c : cases) {
        set_pll(c.word, c.reg104, c.pll_off);
        SCOPED_TRACE(::testing::Message() << std::hex << c.word << " " << c.reg104 << " " << c.pll_off);
        EXPECT_EQ(rct_get_core_freq(), c.core);
        EXPECT_EQ(rct_get_dram_freq(), c.core);
        EXPECT_EQ(rct_get_cf_freq(), c.core);
        EXPECT_EQ(rct_get_core_freq_dup(), c.core);
        EXPECT_EQ(rct_get_bus_freq(), c.bus);
        EXPECT_EQ(rct_get_ssi_freq(), c.bus);  // start-up divider 1
    }
    set_pll(0x0f100100, 0x40, 1);
    // Bit 6 still counts: 13 x 3 x 27 MHz / 2 / 2 is 263.25 MHz, where the table above has 243 MHz
    // with the bit clear.
    EXPECT_EQ(rct_pll_freq(0x0b012000), 263250000u) << "a given word ignores the off register";
}

TEST_F(RctTest, DividerReadersUseTheirRegisters)
{
    set_pll(PLL_TARGET);
    rct_init();
    rct_set_uart_div();
    rct_set_ssi_div();
    rct_set_ir_clock();
    board.rct.set_reg(Rct::div_40, 3);
    board.rct.set_reg(Rct::div_48, 4);
    board.rct.set_reg(Rct::clk48_div, 0xffff0009);
    EXPECT_EQ(rct_get_uart_freq(), 13500000u);
    EXPECT_EQ(rct_get_ssi_freq(), 108000000u);
    EXPECT_EQ(rct_get_ir_freq(), 13183u);  // 27 MHz / 0x800
    EXPECT_EQ(rct_get_reg40_freq(), 9000000u);
    EXPECT_EQ(rct_get_reg48_freq(), 27000000u);
    EXPECT_EQ(rct_get_reg9c_freq(), 4500000u);
    EXPECT_EQ(rct_get_clk48_freq(), 48000000u);
    EXPECT_EQ(rct_get_audio_freq(), 12288000u);

    // A divider register that holds 0 reads as 0 Hz.
    for (uint32_t reg : {Rct::uart_div, Rct::ssi_div, Rct::ir_div, Rct::div_40, Rct::div_48, Rct::reg_9c,
                         Rct::clk48_div})
        board.rct.set_reg(reg, 0);
    EXPECT_EQ(rct_get_uart_freq(), 0u);
    EXPECT_EQ(rct_get_ssi_freq(), 0u);
    EXPECT_EQ(rct_get_ir_freq(), 0u);
    EXPECT_EQ(rct_get_reg40_freq(), 0u);
    EXPECT_EQ(rct_get_reg48_freq(), 0u);
    EXPECT_EQ(rct_get_reg9c_freq(), 0u);
    EXPECT_EQ(rct_get_clk48_freq(), 0u);
}

TEST_F(RctTest, InitWritesItsFixedValuesInOrder)
{
    board.rct.set_reg(Rct::pll, 0x0f000100);
    board.rct.set_reg(Rct::soft_reset, 0xff);
    rct_init();
    std::vector<W> want = {
        {Rct::pll, 4, 0x0f100100, 0}, {Rct::reg_104, 4, 0x68300, 0}, {Rct::reg_100, 4, 0x3f710000, 0},
        {Rct::reg_9c, 4, 0x10006, 0}, {Rct::soft_reset, 4, 0xfe, 0},
    };
    // The order of the writes counts here but their times do not: W's comparison leaves at_ns out.
    EXPECT_EQ(board.rct.writes(), want);
    EXPECT_FALSE(board.reset_requested());
}

TEST_F(RctTest, PllInitLeavesAPllAtTheTargetAlone)
{
    // Both forms of the target word, with and without the load bit, must be left alone. The straps
    // vary just the boot flash, and with it the one register write that may appear.
    struct Case {
        uint32_t word, straps;
        bool spi_flash;
    } cases[] = {
        {0x0f100100, 0x0000, true},
        {0x0f100101, 0x0800, true},
        {0x0f100101, 0x0400, false},
    };
    for (const Case& c : cases) {
        board.rct.set_reg(Rct::pll, c.word);
        board.rct.set_straps(c.straps);
        board.rct.clear_writes();
        board.cpu.clear_log();
        uint32_t config = rct_pll_init();
        EXPECT_EQ(config, rct_get_boot_config());
        std::vector<W> want;
        if (c.spi_flash)
            want.push_back({Rct::reg_158, 4, 0x5ef2, 0});
        EXPECT_EQ(board.rct.writes(), want) << std::hex << c.word;
        // An empty log means no cache or MMU operation ran, so the change sequence was skipped.
        EXPECT_TRUE(board.cpu.log().empty());
    }
}

TEST_F(RctTest, PllChangeRunsFromLockedLinesAndWaitsForReady)
{
    // Differs from PLL_TARGET beyond the load bit, so rct_pll_init has to change it.
    board.rct.set_reg(Rct::pll, 0x0e100101);
    board.rct.set_lock_ns(10'000'000);  // longer than the routine's own loop
    const uint32_t c = start_up();

    EXPECT_EQ(rct_pll_init(), 0x44u);

    uint32_t unit = rct_pll_unit_addr();
    uint32_t line = unit & ~31u;
    EXPECT_EQ(unit % 32, 12u);
    const uint32_t no_i = c & ~cp15_ctrl::icache;
    // Switching the data cache off takes the write buffer with it, so the steps below clear and
    // restore both bits together.
    const uint32_t no_id = no_i & ~(cp15_ctrl::dcache | cp15_ctrl::write_buffer);
    std::vector<CpuEvent> want = {
        {CpuOp::dcache_test_clean_invalidate, 0},
        {CpuOp::drain_write_buffer, 0},
        {CpuOp::icache_invalidate_all, 0},
        {CpuOp::write_control, no_i},
        {CpuOp::write_control, no_id},
        {CpuOp::write_control, no_id & ~cp15_ctrl::mmu},
        {CpuOp::write_control, no_id},
        {CpuOp::write_control, no_id | cp15_ctrl::icache},
        {CpuOp::write_control, c},
        {CpuOp::write_icache_lockdown, 0xfffffffeu},
        {CpuOp::iline_prefetch, line},
        {CpuOp::iline_prefetch, line + 32},
        {CpuOp::iline_prefetch, line + 64},
        {CpuOp::write_icache_lockdown, 0xfffffff1u},
        {CpuOp::spin, PLL_WRITE_SPIN},
        {CpuOp::write_icache_lockdown, 0x1},
    };
    // Then the wait for ready, spinning between polls.
    std::vector<CpuEvent> log = board.cpu.log();
    // The number of polls depends on lock timing, so the fixed part is compared exactly and the
    // rest is just checked to be spins.
    ASSERT_GT(log.size(), want.size());
    for (size_t i = want.size(); i < log.size(); ++i)
        EXPECT_EQ(log[i].op, CpuOp::spin);
    log.resize(want.size());
    EXPECT_EQ(log, want);
    EXPECT_EQ(board.cpu.locked_lines(0), (std::vector<uint32_t>{line, line + 32, line + 64}));
    // The unit ends 12 + 76 = 88 bytes past the start of its first line, inside the 96 bytes
    // locked.
    EXPECT_LE(unit + PLL_UNIT_LEN, line + 96);

    // The literal holds the word without the load bit; the load bit follows.
    std::vector<W> want_writes = {
        {Rct::pll, 4, 0x0f100100, 0}, {Rct::pll, 4, 0x0f100101, 0}, {Rct::reg_158, 4, 0x5ef2, 0}};
    EXPECT_EQ(board.rct.writes(), want_writes);
    // The last write is reg_158, made after the wait; its time at or past the lock shows that the
    // wait did not return early.
    EXPECT_GE(board.rct.writes().back().at_ns, board.rct.pll_locked_at());
    EXPECT_EQ(rct_get_core_freq(), 216000000u);
}

TEST_F(RctTest, APllThatNeverLocksIsWaitedForOnlySoLong)
{
    board.rct.set_reg(Rct::pll, 0x0e100101);
    // A lock time of 1000 seconds is far past the 100 ms limit. The upper bound below leaves room
    // for polling overshoot.
    board.rct.set_lock_ns(1'000'000'000'000);
    start_up();
    uint64_t t0 = board.now();
    EXPECT_EQ(rct_pll_init(), 0x44u);
    EXPECT_GE(board.now() - t0, 100'000'000u);
    EXPECT_LT(board.now() - t0, 200'000'000u);
    EXPECT_TRUE(rct_pll_lock_failed());

    board.rct.set_lock_ns(Rct::kDefaultLockNs);
    rct_set_pll_wait(0x0d100100);
    EXPECT_FALSE(rct_pll_lock_failed());
}

TEST_F(RctTest, PllChangeKeepsOnlyItsNewWayLocked)
{
    const uint32_t running = start_up();
    rct_set_pll(0x0e100101);
    EXPECT_EQ(board.cpu.icache_lockdown(), 0x1u);
    rct_set_pll_wait(0x0d100100);
    // Way 0 is still locked while the second change picks its way, so it gets way 1; the final
    // register write then releases way 0.
    EXPECT_EQ(board.cpu.icache_lockdown(), 0x2u);
    EXPECT_EQ(board.cpu.locked_lines(1).size(), 3u);
    EXPECT_TRUE(board.rct.pll_ready());
    EXPECT_EQ(board.rct.reg(Rct::pll), 0x0d100101u);
    EXPECT_EQ(board.cpu.control(), running);
}

TEST_F(RctTest, Clk48LadderAtItsEdges)
{
    // Rungs are tried at the bound and one above it. 230000000 and 229999999 both give 10, since
    // two rows share that divider.
    struct Case {
        uint32_t core, divider;
    } cases[] = {
        {0xffffffff, 12}, {270000000, 12}, {269999999, 11}, {243000000, 11}, {242999999, 10},
        {230000000, 10},  {229999999, 10}, {216000000, 10}, {215999999, 8},  {182250000, 8},
        {182249999, 6},   {135000000, 6},  {134999999, 5},  {0, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rct_clk48_divider(c.core), c.divider) << c.core;
}

TEST_F(RctTest, Clk48DividerKeepsTheHighHalfAndSetsBit24)
{
    // 0x13100100 has N = 19, so the core runs at 20 x 27 MHz / 2 = 270 MHz and gets 12. With the
    // PLL clocks off the core reads 0 and the divider falls to 5.
    struct Case {
        uint32_t word, reg104, pll_off, before, after;
    } cases[] = {
        {PLL_TARGET, 0, 0, 0x12345678, 0x1334000a},
        {PLL_TARGET, 0x40, 0, 0, 0x0100000a},  // 229.5 MHz
        {0x13100100, 0, 0, 0xffff0000, 0xffff000c},  // 270 MHz
        {PLL_TARGET, 0, 1, 0, 0x01000005},
    };
    for (const Case& c : cases) {
        set_pll(c.word, c.reg104, c.pll_off);
        board.rct.set_reg(Rct::clk48_div, c.before);
        rct_set_clk48_div();
        EXPECT_EQ(board.rct.reg(Rct::clk48_div), c.after) << std::hex << c.word;
    }
}

TEST_F(RctTest, UsbClockSetupByCoreFrequency)
{
    // 0xa5ffffff with the clock fields cleared is 0xa5e0ff00; adding 0x100012 gives 0xa5f0ff12 and
    // 0x1001b gives 0xa5e1ff1b. Off the exact frequencies the old contents vanish from the clock
    // register, and in the PHY only the low four bits change.
    struct Case {
        uint32_t core;
        uint32_t clock_after, phy_after;
    } cases[] = {
        {216000000, 0xa5f0ff12, 0x5a5a5a5b},
        {162000000, 0xa5e1ff1b, 0x5a5a5a5b},
        {216000001, 0x100012, 0x5a5a5a51},
        {229500000, 0x100012, 0x5a5a5a51},
        {0, 0x100012, 0x5a5a5a51},
    };
    for (const Case& c : cases) {
        board.rct.set_reg(Rct::usb_clock, 0xa5ffffff);
        board.rct.set_reg(Rct::usb_phy, 0x5a5a5a5a);
        board.rct.clear_writes();
        rct_usb_clock_setup(c.core);
        EXPECT_EQ(board.rct.reg(Rct::usb_clock), c.clock_after) << c.core;
        EXPECT_EQ(board.rct.reg(Rct::usb_phy), c.phy_after) << c.core;
        // The PHY bit goes first on the exact frequencies, last otherwise.
        bool exact = c.core == 216000000 || c.core == 162000000;
        EXPECT_EQ(board.rct.writes().front().offset, exact ? Rct::usb_phy : Rct::usb_clock) << c.core;
    }

    set_pll(PLL_TARGET, 0x40);
    board.rct.set_reg(Rct::usb_clock, 0xffffffff);
    rct_usb_clock_init();
    EXPECT_EQ(board.rct.reg(Rct::usb_clock), 0x100012u);
}

TEST_F(RctTest, ReadModifyWriteRoutinesChangeOnlyTheirBits)
{
    // In the IR case the upper half survives because the store is 16 bits wide.
    struct Case {
        const char* name;
        void (*op)();
        uint32_t reg, before, after;
    } cases[] = {
        {"usb_pll_on", rct_usb_pll_on, Rct::usb_pll, 0xf0, 0xf6},
        {"usb_pll_off", rct_usb_pll_off, Rct::usb_pll, 0xff, 0xf9},
        {"usb_phy_suspend", rct_usb_phy_suspend, Rct::usb_phy, 0x1, 0x21},
        {"usb_phy_resume", rct_usb_phy_resume, Rct::usb_phy, 0xff, 0xdf},
        {"set_uart_div", rct_set_uart_div, Rct::uart_div, 7, 2},
        {"set_ssi_div", rct_set_ssi_div, Rct::ssi_div, 7, 1},
        {"set_ir_clock", rct_set_ir_clock, Rct::ir_div, 0x12345678, 0x12340800},
    };
    for (const Case& c : cases) {
        board.rct.set_reg(c.reg, c.before);
        c.op();
        EXPECT_EQ(board.rct.reg(c.reg), c.after) << c.name;
    }

    board.cf.set_reg(sim::CfController::control, 0xffffffff);
    flash_ctl_init();
    EXPECT_EQ(board.cf.reg(sim::CfController::control), 0xfffffffdu);
}

TEST_F(RctTest, ResetPulseAndBusyLoops)
{
    rct_reset_pulse();
    rct_usb_phy_resume();
    rct_usb_delay();
    EXPECT_EQ(board.rct.writes(),
              (std::vector<W>{{Rct::reset_pulse, 4, 0xf, 0}, {Rct::reset_pulse, 4, 0, 0}, {Rct::usb_phy, 4, 0, 0}}));
    // Expects at least 10 ns per spin round between setting the pulse and releasing it.
    EXPECT_GE(board.rct.writes()[1].at_ns - board.rct.writes()[0].at_ns, 65535u * 10);
    std::vector<CpuEvent> want = {
        {CpuOp::spin, 65535}, {CpuOp::spin, 65535}, {CpuOp::spin, 65536}, {CpuOp::spin, 65536}};
    EXPECT_EQ(board.cpu.log(), want);
}

TEST_F(RctTest, SoftResetEndsTheRunWithAChipReset)
{
    // Bit 0 starts set, so the expected 0 write is what makes the following 1 a change.
    board.rct.set_reg(Rct::soft_reset, 1);
    sim::RunEnd end = sim::testing::run_to_end([] { rct_soft_reset(); });
    EXPECT_EQ(end.reason, sim::EndReason::reset);
    EXPECT_EQ(board.rct.writes(), (std::vector<W>{{Rct::soft_reset, 4, 0, 0}, {Rct::soft_reset, 4, 1, 0}}));
}

}  // namespace
