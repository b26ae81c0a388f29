/*
 * Runs the MMU, cache and lockdown routines on a simulated board and judges them by what they
 * leave behind: page-table words in simulated DRAM, CP15 register values and the CPU's log of
 * operations. A typical test puts the board into a known state, calls the routine and filters the
 * log with ops_of to count operations or check their order. Calls that should end in an abort or a
 * trap go through run_to_end, which reports how the run ended.
 */
#include "platform/mmu.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hw.h"
#include "sim/testing/board_fixture.h"

namespace {

using sim::CpuEvent;
using sim::CpuOp;

constexpr uint32_t kL1 = 0xc00a8000u;
// The first level takes 4096 four-byte entries, 0x4000 bytes, so the second level starts right
// after it.
constexpr uint32_t kL2 = kL1 + 0x4000u;

class MmuTest : public sim::testing::BoardTest {
protected:
    uint32_t l1(uint32_t index) { return board.dram.read(kL1 - sim::Dram::kBase + index * 4, 4); }
    uint32_t l2(uint32_t index) { return board.dram.read(kL2 - sim::Dram::kBase + index * 4, 4); }

    std::vector<CpuEvent> ops_of(CpuOp op)
    {
        std::vector<CpuEvent> out;
        for (const CpuEvent& e : board.cpu.log())
            if (e.op == op)
                out.push_back(e);
        return out;
    }
};

TEST_F(MmuTest, BuildsTheFlatMapInBothTables)
{
    // Stale contents must not survive anywhere in either table.
    std::fill_n(board.dram.bytes(kL1, 0x4400), 0x4400, 0x5a);
    mmu_init();
    EXPECT_EQ(mmu_table_base(), kL1);
    // The index is the address's top 12 bits. Index 0x600 expects 0x60000c12, so sections map onto
    // themselves; 0xfff holds the second-level table's address instead, and indexes outside these
    // ranges must be 0, which faults.
    for (uint32_t i = 0; i < 4096; ++i) {
        uint32_t want = 0;
        if (i >= 0x600 && i <= 0x7ff)
            want = (i << 20) | 0xc12;
        else if (i >= 0xc00 && i <= 0xc7f)
            want = (i << 20) | 0xc1e;
        else if (i == 0xfff)
            want = kL2 | 0x11;
        ASSERT_EQ(l1(i), want) << std::hex << i;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        // Index 0xf0 is the page at 0xffff0000, mapped to the start of DRAM; 0xf1 to 0xfe map to
        // physical page 0, and the other entries fault.
        uint32_t want = i == 0xf0 ? 0xc000000eu : (i >= 0xf1 && i <= 0xfe) ? 0x2u : 0u;
        ASSERT_EQ(l2(i), want) << std::hex << i;
    }
}

TEST_F(MmuTest, TurnsTheMmuOnLastWithRomProtection)
{
    board.cpu.set_control(board.cpu.control() | cp15_ctrl::system_protect);
    board.cpu.clear_log();
    mmu_init();
    uint32_t c = board.cpu.control();
    EXPECT_TRUE(c & cp15_ctrl::mmu);
    EXPECT_TRUE(c & cp15_ctrl::high_vectors);
    EXPECT_TRUE(c & cp15_ctrl::rom_protect);
    EXPECT_FALSE(c & cp15_ctrl::system_protect);
    EXPECT_EQ(board.cpu.ttbr(), kL1);
    EXPECT_EQ(board.cpu.dacr(), 1u);

    // TTBR, D-cache and D-TLB invalidation come while the MMU is off, then
    // the last control write switches it on.
    const auto& log = board.cpu.log();
    auto ttbr = std::find_if(log.begin(), log.end(), [](const CpuEvent& e) { return e.op == CpuOp::write_ttbr; });
    ASSERT_NE(ttbr, log.end());
    // Searching backwards from the TTBR write finds the control write in force at that moment.
    auto before = std::find_if(std::make_reverse_iterator(ttbr), log.rend(),
                               [](const CpuEvent& e) { return e.op == CpuOp::write_control; });
    ASSERT_NE(before, log.rend());
    EXPECT_FALSE(before->value & cp15_ctrl::mmu);
    std::vector<CpuEvent> controls = ops_of(CpuOp::write_control);
    EXPECT_TRUE(controls.back().value & cp15_ctrl::mmu);
    // The control write before the last still has the MMU off, so one final write turns it on.
    EXPECT_FALSE(controls[controls.size() - 2].value & cp15_ctrl::mmu);
    EXPECT_EQ(ops_of(CpuOp::dcache_invalidate_all).size(), 1u);
    EXPECT_EQ(ops_of(CpuOp::dtlb_invalidate_all).size(), 1u);
}

TEST_F(MmuTest, UnmappedRangesAbortAndTheVectorPageIsReadOnly)
{
    mmu_init();
    board.dram.write(0, 4, 0xe59ff018u);
    EXPECT_EQ(mmio_read32(0xffff0000u), 0xe59ff018u);
    auto read_dram = [&](uint32_t pa) { return board.dram.read(pa - sim::Dram::kBase, 4); };
    for (uint32_t va : {0xffff1004u, 0xffffe004u}) {
        // Starts at a value that neither address translates to, so a pa left unwritten fails the
        // check; 0xffff1004 and 0xffffe004 both keep page offset 4 in physical page 0.
        uint32_t pa = 0xffffffffu;
        EXPECT_EQ(board.cpu.translate(va, sim::Access::read, read_dram, &pa), sim::Fault::none);
        EXPECT_EQ(pa, 4u);
        EXPECT_EQ(board.cpu.translate(va, sim::Access::write, read_dram, &pa), sim::Fault::permission);
    }

    // Several of these sit right at the edges of the mapped windows: 0x5ffffffc is the last word
    // below the I/O sections and 0xc8000000 the first past DRAM. The last two go through the
    // second-level table, at indexes 0 and 0xff.
    for (uint32_t va : {0x00000000u, 0x5ffffffcu, 0x80000000u, 0xbffffffcu, 0xc8000000u, 0xffefffffu & ~3u,
                        0xfff00000u, 0xfffff000u}) {
        sim::RunEnd end = sim::testing::run_to_end([&] { mmio_read32(va); });
        EXPECT_EQ(end.reason, sim::EndReason::halt) << std::hex << va;
        EXPECT_EQ(end.code, 6u) << std::hex << va;  // the data-abort code
    }
    sim::RunEnd end = sim::testing::run_to_end([] { mmio_write32(0xffff0000u, 0); });
    EXPECT_EQ(end.code, 6u);
    EXPECT_EQ(board.dram.read(0, 4), 0xe59ff018u);
}

TEST_F(MmuTest, DmaRangesSwitchToTheWholeCacheAt64KiB)
{
    // From an aligned start, 0xffff bytes touch 2048 lines of 32 bytes, while 0x10000 takes the
    // whole-cache path. Two bytes at 0xc020001f straddle a boundary and cost two lines, and a
    // length of 0 still cleans the line that holds the address.
    struct Case {
        void (*op)(uint32_t, uint32_t);
        CpuOp line_op;
        CpuOp whole_op;
        uint32_t addr, len;
        size_t lines;
        bool whole;
    } cases[] = {
        {dma_flush_range, CpuOp::dline_clean_invalidate, CpuOp::dcache_test_clean_invalidate, 0xc0200000u, 0xffff,
         2048, false},
        {dma_flush_range, CpuOp::dline_clean_invalidate, CpuOp::dcache_test_clean_invalidate, 0xc0200000u, 0x10000,
         0, true},
        {dma_clean_range, CpuOp::dline_clean, CpuOp::dcache_test_clean, 0xc020001fu, 2, 2, false},
        {dma_clean_range, CpuOp::dline_clean, CpuOp::dcache_test_clean, 0xc0200004u, 0, 1, false},
        {dma_clean_range, CpuOp::dline_clean, CpuOp::dcache_test_clean, 0xc0200000u, 0x20000, 0, true},
    };
    for (const Case& c : cases) {
        board.cpu.clear_log();
        c.op(c.addr, c.len);
        EXPECT_EQ(ops_of(c.line_op).size(), c.lines) << std::hex << c.len;
        EXPECT_EQ(!ops_of(c.whole_op).empty(), c.whole) << std::hex << c.len;
        EXPECT_EQ(board.cpu.log().back().op, CpuOp::drain_write_buffer);
        if (c.lines > 0) {
            EXPECT_EQ(ops_of(c.line_op).front().value, c.addr & ~31u);
        }
    }
}

TEST_F(MmuTest, WholeCacheCleanRepeatsUntilNothingIsDirty)
{
    dcache_enable();
    for (uint32_t a = 0xc0300000u; a < 0xc0300000u + 5 * 32; a += 32)
        mmio_write32(a, 1);
    ASSERT_EQ(board.cpu.dirty_lines(), 5u);
    board.cpu.clear_log();
    cache_flush_all();
    EXPECT_EQ(board.cpu.dirty_lines(), 0u);
    // Five dirty lines take five operations, and a sixth finds nothing left and ends the loop.
    EXPECT_EQ(ops_of(CpuOp::dcache_test_clean_invalidate).size(), 6u);
    EXPECT_EQ(board.cpu.log().back().op, CpuOp::icache_invalidate_all);
}

// What a whole-cache clean wrote back is in DRAM when it returns, as a DMA
// master or a handed-over image sees it.
TEST_F(MmuTest, WholeCacheCleansDrainTheWriteBuffer)
{
    board.fit_data_cache();
    mmu_init();
    dcache_enable();
    uint32_t value = 0x100;
    for (void (*op)() : {dcache_clean, dcache_clean_invalidate, cache_flush_all}) {
        uint32_t a = 0xc0300000u + value;
        mmio_read32(a);
        mmio_write32(a, ++value);
        ASSERT_TRUE(board.data_cache()->dirty(a));
        op();
        EXPECT_EQ(board.dram.read(a - sim::Dram::kBase, 4), value) << value;
    }
}

TEST_F(MmuTest, AlignedOnlyRangesTrapOnAMisalignedRange)
{
    board.cpu.clear_log();
    dcache_invalidate_range(0xc0000040u, 0x40);
    cache_invalidate_range(0xc0000000u, 0);
    // The 0x40-byte range gives two lines and the zero length adds none.
    EXPECT_EQ(ops_of(CpuOp::dline_invalidate).size(), 2u);
    for (auto op : {icache_invalidate_range, dcache_invalidate_range, dcache_invalidate_range_aligned,
                    cache_invalidate_range}) {
        EXPECT_EQ(sim::testing::run_to_end([&] { op(0xc0000004u, 32); }).reason, sim::EndReason::trap);
        EXPECT_EQ(sim::testing::run_to_end([&] { op(0xc0000000u, 33); }).reason, sim::EndReason::trap);
    }
}

TEST_F(MmuTest, LockRangePicksTheFirstFreeWay)
{
    // The result is the way's bit, not its number. From 0x5, way 1 is the first free one, giving
    // 2, and the final 0xfffffff7 keeps the earlier locks. With three ways locked the answer is 8
    // and nothing is filled. A length past 4096 gives -1, and a length of 0 leaves the register
    // alone.
    struct Case {
        uint32_t lockdown;
        uint32_t addr, len;
        int32_t result;
        uint32_t lockdown_after;
        size_t lines;
    } cases[] = {
        {0x0, 0xc000000cu, 76, 1, 0xfffffff1u, 3},
        {0x1, 0xc0000000u, 32, 2, 0xfffffff3u, 1},
        {0x3, 0xc0000000u, 33, 4, 0xfffffff7u, 2},
        {0x5, 0xc0000000u, 4096, 2, 0xfffffff7u, 128},
        {0x7, 0xc0000000u, 32, 8, 0x7u, 0},
        {0x0, 0xc0000000u, 4097, -1, 0x0u, 0},
        {0x0, 0xc0000000u, 0, 1, 0x0u, 0},
    };
    for (const Case& c : cases) {
        board.cpu.set_icache_lockdown(c.lockdown);
        board.cpu.clear_log();
        EXPECT_EQ(icache_lock_range(c.addr, c.len), c.result) << c.len;
        EXPECT_EQ(board.cpu.icache_lockdown(), c.lockdown_after) << c.len;
        std::vector<CpuEvent> fills = ops_of(CpuOp::iline_prefetch);
        EXPECT_EQ(fills.size(), c.lines) << c.len;
        if (!fills.empty()) {
            // Fills happen while only the chosen way is open.
            uint32_t way = uint32_t(c.result);
            EXPECT_EQ(ops_of(CpuOp::write_icache_lockdown).front().value, 0xffffffffu & ~way);
            EXPECT_EQ(fills.front().value, c.addr & ~31u);
        }
    }
}

TEST_F(MmuTest, LockdownRegisterKeepsOnlyTheLowFourBits)
{
    icache_set_lockdown(0xfffffff2u);
    EXPECT_EQ(board.cpu.icache_lockdown(), 0x2u);
}

}  // namespace
