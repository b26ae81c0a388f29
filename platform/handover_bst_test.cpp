/*
 * Checks the first stage's jump_to_image() by starting it with MMU and caches on and examining the
 * processor state at the hand-over. It runs once with interrupts open and once with both masked,
 * since this jump must pass the mask on unchanged.
 */
#include "platform/handover.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "platform/mmu.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::CpuEvent;
using sim::CpuOp;

class BstHandoverTest : public sim::testing::BoardTest {};

TEST_F(BstHandoverTest, JumpLeavesTheInterruptMaskAlone)
{
    for (uint32_t mask : {0u, cpsr_bits::irq_mask | cpsr_bits::fiq_mask}) {
        mmu_init();
        dcache_enable();
        icache_enable();
        // System mode makes the later switch to SVC a real change. The log is cleared after this
        // write, so it does not count among the jump's own.
        cpu_set_cpsr(cpsr_bits::mode_sys | mask);
        mmio_write32(0xc0000000u, 1);  // the bootloader's first word, just copied
        board.cpu.clear_log();

        sim::RunEnd end = sim::testing::run_to_end([] { jump_to_image(0xc0000000u); });

        EXPECT_EQ(end.reason, sim::EndReason::handover);
        EXPECT_EQ(end.entry, 0xc0000000u);
        EXPECT_EQ(end.r0, 0u);
        EXPECT_EQ(end.r1, uint32_t(BOOT_MACHINE_ID));
        EXPECT_EQ(end.mode(), cpsr_bits::mode_svc);
        // 0xc0 covers the IRQ and FIQ mask bits, 0x80 and 0x40.
        EXPECT_EQ(end.cpsr & 0xc0, mask);
        EXPECT_FALSE(end.mmu_on());
        EXPECT_FALSE(end.dcache_on());
        EXPECT_TRUE(end.icache_on());
        EXPECT_FALSE(end.high_vectors());
        EXPECT_EQ(board.cpu.dirty_lines(), 0u);

        // The only processor-state write is the switch to SVC mode, last.
        std::vector<CpuEvent> cpsr_writes;
        for (const CpuEvent& e : board.cpu.log())
            if (e.op == CpuOp::write_cpsr)
                cpsr_writes.push_back(e);
        EXPECT_EQ(cpsr_writes, (std::vector<CpuEvent>{{CpuOp::write_cpsr, cpsr_bits::mode_svc | mask}}));
        EXPECT_EQ(board.cpu.log().back(), cpsr_writes.back());
    }
}

}  // namespace
