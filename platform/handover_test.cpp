#include "platform/handover.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "platform/mmu.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::CpuEvent;
using sim::CpuOp;

class HandoverTest : public sim::testing::BoardTest {
protected:
    // Running as after start-up, in system mode with interrupts open, with
    // freshly written data still in the data cache.
    uint32_t start_up()
    {
        mmu_init();
        dcache_enable();
        icache_enable();
        cpu_set_cpsr(cpsr_bits::mode_sys);
        for (uint32_t addr = 0xc0800000u; addr < 0xc0800000u + 3 * CACHE_LINE; addr += CACHE_LINE)
            mmio_write32(addr, addr);
        EXPECT_EQ(board.cpu.dirty_lines(), 3u);
        board.cpu.clear_log();
        return board.cpu.control();
    }

    // IRQ and FIQ masked, the data cache off, then cleaned and emptied (a
    // test per dirty line and a last one that finds it clean), the write
    // buffer drained and the instruction cache invalidated, then off: with
    // the cache off before the clean, no line fills again in between.
    static std::vector<CpuEvent> quiesce_ops(uint32_t control, unsigned dirty)
    {
        const uint32_t no_d = control & ~(cp15_ctrl::dcache | cp15_ctrl::write_buffer);
        std::vector<CpuEvent> ops = {{CpuOp::write_cpsr, cpsr_bits::mode_sys | 0xc0}, {CpuOp::write_control, no_d}};
        ops.insert(ops.end(), dirty + 1, CpuEvent{CpuOp::dcache_test_clean_invalidate, 0});
        ops.insert(ops.end(), {
                                  {CpuOp::drain_write_buffer, 0},
                                  {CpuOp::icache_invalidate_all, 0},
                                  {CpuOp::write_control, no_d & ~cp15_ctrl::icache},
                              });
        return ops;
    }
};

TEST_F(HandoverTest, JumpLeavesTheStateAKernelExpects)
{
    const uint32_t c = start_up();

    sim::RunEnd end = sim::testing::run_to_end([] { jump_to_image(0xc0008000u); });

    EXPECT_EQ(end.reason, sim::EndReason::handover);
    EXPECT_EQ(end.entry, 0xc0008000u);
    EXPECT_EQ(end.r0, 0u);
    EXPECT_EQ(end.r1, uint32_t(BOOT_MACHINE_ID));
    EXPECT_EQ(end.r2, atag_list_addr());
    EXPECT_EQ(end.mode(), cpsr_bits::mode_svc);
    EXPECT_TRUE(end.irq_masked());
    EXPECT_TRUE(end.fiq_masked());
    EXPECT_FALSE(end.mmu_on());
    EXPECT_FALSE(end.dcache_on());
    EXPECT_FALSE(end.control & cp15_ctrl::write_buffer);
    EXPECT_TRUE(end.icache_on());
    EXPECT_FALSE(end.high_vectors());
    EXPECT_EQ(board.cpu.dirty_lines(), 0u);

    // The MMU goes off with the vectors in one write, then the mode switch.
    std::vector<CpuEvent> want = quiesce_ops(c, 3);
    const uint32_t off = c & ~(cp15_ctrl::dcache | cp15_ctrl::write_buffer | cp15_ctrl::mmu | cp15_ctrl::high_vectors);
    want.insert(want.end(), {
                                {CpuOp::write_control, off},
                                {CpuOp::write_cpsr, cpsr_bits::mode_svc | 0xc0},
                            });
    EXPECT_EQ(board.cpu.log(), want);
}

TEST_F(HandoverTest, JumpTakesAnyEntryUnchecked)
{
    for (uint32_t entry : {0u, 0xffffffffu}) {
        sim::RunEnd end = sim::testing::run_to_end([entry] { jump_to_image(entry); });
        EXPECT_EQ(end.reason, sim::EndReason::handover);
        EXPECT_EQ(end.entry, entry);
    }
}

TEST_F(HandoverTest, CallKeepsTheMmuAndModeAndMasksInterrupts)
{
    const uint32_t c = start_up();

    sim::RunEnd end = sim::testing::run_to_end([] { call_loaded_image(0xc0100000u); });

    EXPECT_EQ(end.reason, sim::EndReason::handover);
    EXPECT_EQ(end.entry, 0xc0100000u);
    EXPECT_EQ(end.mode(), cpsr_bits::mode_sys);
    EXPECT_TRUE(end.irq_masked());
    EXPECT_TRUE(end.fiq_masked());
    EXPECT_TRUE(end.mmu_on());
    EXPECT_TRUE(end.high_vectors());
    EXPECT_FALSE(end.dcache_on());
    EXPECT_FALSE(end.icache_on());
    EXPECT_EQ(board.cpu.dirty_lines(), 0u);

    std::vector<CpuEvent> want = quiesce_ops(c, 3);
    want.insert(want.end(), 4, CpuEvent{CpuOp::nop, 0});
    EXPECT_EQ(board.cpu.log(), want);
}

// Called code that returns gives the caller its interrupt masks and caches
// back. What the code wrote through a data cache of its own reaches DRAM and
// both caches are emptied before they come back on.
TEST_F(HandoverTest, CallThatReturnsGivesTheCallerItsStateBack)
{
    const uint32_t c = start_up();
    bool called = false;
    board.cpu.set_called_code([&](uint32_t entry) {
        called = true;
        EXPECT_EQ(entry, 0xc0100000u);
        EXPECT_TRUE(board.cpu.irq_masked());
        EXPECT_FALSE(board.cpu.control() & (cp15_ctrl::icache | cp15_ctrl::dcache));
        cpu_write_control(cpu_read_control() | cp15_ctrl::dcache);
        mmio_write32(0xc0900000u, 0x5a5a5a5au);
    });

    call_loaded_image(0xc0100000u);

    ASSERT_TRUE(called);
    EXPECT_EQ(board.cpu.control(), c);
    EXPECT_EQ(board.cpu.cpsr(), uint32_t(cpsr_bits::mode_sys));
    EXPECT_EQ(board.cpu.dirty_lines(), 0u);
    std::vector<CpuEvent> tail = {
        {CpuOp::dcache_test_clean_invalidate, 0}, {CpuOp::dcache_test_clean_invalidate, 0},
        {CpuOp::drain_write_buffer, 0},           {CpuOp::icache_invalidate_all, 0},
        {CpuOp::write_control, c},                {CpuOp::write_cpsr, cpsr_bits::mode_sys},
    };
    const std::vector<CpuEvent>& log = board.cpu.log();
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(std::vector<CpuEvent>(log.end() - long(tail.size()), log.end()), tail);
}

}  // namespace
