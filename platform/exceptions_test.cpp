#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "sim/dram.h"
#include "sim/testing/board_fixture.h"

namespace {

class ExceptionsTest : public sim::testing::BoardTest {};

TEST_F(ExceptionsTest, EveryHandlerHaltsWithItsCode)
{
    struct Case {
        void (*handler)();
        uint32_t code;
    } cases[] = {{handle_undef, 3}, {handle_swi, 4},      {handle_prefetch_abort, 5},
                 {handle_data_abort, 6}, {handle_reserved, 7}, {handle_fiq, 9}};
    for (const Case& c : cases) {
        sim::RunEnd end = sim::testing::run_to_end(c.handler);
        EXPECT_EQ(end.reason, sim::EndReason::halt);
        EXPECT_EQ(end.code, c.code);
    }
}

TEST_F(ExceptionsTest, HaltWaitsThenBlinksTheCode)
{
    // Clears earlier events so that the spins counted below belong to this halt alone.
    board.cpu.clear_log();
    sim::testing::run_to_end([] { exception_halt(3); });
    std::vector<uint32_t> spins;
    for (const sim::CpuEvent& e : board.cpu.log())
        if (e.op == sim::CpuOp::spin)
            spins.push_back(e.value);
    // The delay, the blink code's opening pause, then on and off per blink.
    ASSERT_EQ(spins.size(), 1u + 1u + 2u * 3u);
    EXPECT_EQ(spins[0], 0x1000000u);
    for (size_t i = 1; i < spins.size(); ++i)
        EXPECT_EQ(spins[i], 0x400000u);
}

constexpr uint32_t kBlock = 0xc0400000u;
constexpr uint32_t kMiB = 1u << 20;

TEST_F(ExceptionsTest, MemTestPassesAHealthyBlockAndKeepsItsContents)
{
    uint8_t* p = board.dram.bytes(kBlock, kMiB);
    // The pattern repeats only every 256 bytes, so a word restored to a nearby wrong address would
    // show.
    for (uint32_t i = 0; i < kMiB; ++i)
        p[i] = uint8_t(i * 7 + 3);
    EXPECT_EQ(mem_test_range(kBlock, kMiB), 0u);
    for (uint32_t i = 0; i < kMiB; ++i)
        ASSERT_EQ(p[i], uint8_t(i * 7 + 3)) << i;
}

// The cache goes off before it is cleaned and emptied, with IRQ masked
// across: no line fills again before the test reads DRAM. Afterwards the
// caller's cache and interrupt state come back.
TEST_F(ExceptionsTest, MemTestSwitchesTheCacheOffBeforeEmptyingIt)
{
    cpu_write_control(cpu_read_control() | cp15_ctrl::dcache | cp15_ctrl::write_buffer);
    cpu_set_cpsr(cpsr_bits::mode_sys);
    mmio_write32(kBlock, 0x11223344u);
    const uint32_t control = board.cpu.control();
    board.cpu.clear_log();
    EXPECT_EQ(mem_test_range(kBlock, 64), 0u);
    std::vector<sim::CpuEvent> log;
    for (const sim::CpuEvent& e : board.cpu.log())
        if (e.op == sim::CpuOp::write_cpsr || e.op == sim::CpuOp::write_control ||
            e.op == sim::CpuOp::dcache_test_clean_invalidate)
            log.push_back(e);
    const uint32_t off = control & ~(cp15_ctrl::dcache | cp15_ctrl::write_buffer);
    std::vector<sim::CpuEvent> want = {{sim::CpuOp::write_cpsr, cpsr_bits::mode_sys | cpsr_bits::irq_mask},
                                       {sim::CpuOp::write_control, off},
                                       {sim::CpuOp::dcache_test_clean_invalidate, 0},
                                       {sim::CpuOp::dcache_test_clean_invalidate, 0},
                                       {sim::CpuOp::write_cpsr, cpsr_bits::mode_sys},
                                       {sim::CpuOp::write_control, control}};
    EXPECT_EQ(log, want);
    EXPECT_EQ(board.dram.read(kBlock - sim::Dram::kBase, 4), 0x11223344u);
}

TEST_F(ExceptionsTest, MemTestFindsAStuckBitAndRestoresTheWord)
{
    // The offsets are an inner word, the last word of the MiB and the first. Bit 0 stuck high
    // passes 0x55555555 and is caught by 0xaaaaaaaa; the other two already fail the first pattern.
    struct Case {
        uint32_t offset, mask, value;
    } cases[] = {{0x1234, 0x00010000u, 0}, {0xffffc, 0x80000000u, 0x80000000u}, {0, 0x1u, 0x1u}};
    uint32_t block = kBlock;
    for (const Case& c : cases) {
        // A fresh block for each case keeps the bits stuck by earlier cases out of the tested
        // range.
        block += 2 * kMiB;
        uint32_t word = block + c.offset;
        board.dram.write(word - sim::Dram::kBase, 4, 0x12345678u);
        board.dram.inject_stuck_bits(word, c.mask, c.value);
        // Read after the injection, so that a stuck bit visible in the read is part of the
        // expected value.
        uint32_t before = board.dram.read(word - sim::Dram::kBase, 4);
        EXPECT_EQ(mem_test_range(block, kMiB), word) << std::hex << c.offset;
        EXPECT_EQ(board.dram.read(word - sim::Dram::kBase, 4), before);
    }
}

TEST_F(ExceptionsTest, ProbesStopAtTheFirstPairThatDoesNotReadBack)
{
    for (auto probe : {mem_probe, mem_probe_nostack}) {
        board.dram.write(kBlock - sim::Dram::kBase, 4, 0xdeadbeefu);
        board.dram.write(kBlock - sim::Dram::kBase + 4, 4, 0xcafef00du);
        EXPECT_EQ(probe(kBlock), 0u);
        EXPECT_EQ(board.dram.read(kBlock - sim::Dram::kBase, 4), 0xdeadbeefu);
        EXPECT_EQ(board.dram.read(kBlock - sim::Dram::kBase + 4, 4), 0xcafef00du);
    }
    // Bit 0 stuck low breaks the first pair (0x55); bit 1 stuck low only the
    // second (0xaa in the first word of the second pair).
    board.dram.inject_stuck_bits(kBlock + 0x100, 0x1, 0);
    board.dram.inject_stuck_bits(kBlock + 0x200, 0x2, 0);
    // Bit 1 stuck high here survives the first pair, which writes 0xaa to this word. In the second
    // pair the first word's 0xaa reads back as 0xa8, so the probe fails.
    board.dram.inject_stuck_bits(kBlock + 0x204, 0x2, 0x2);
    for (auto probe : {mem_probe, mem_probe_nostack}) {
        EXPECT_EQ(probe(kBlock + 0x100), 1u);
        EXPECT_EQ(probe(kBlock + 0x200), 1u);
    }
}

}  // namespace
