// The emulated core with the data cache fitted, on hand-assembled guest
// code: what the guest's stores and cache operations leave in DRAM, and
// what its loads see after a DMA master wrote DRAM.
#include "sim/arm/emulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace sim::arm {
namespace {

constexpr uint32_t kCode = 0xc0000100u;
constexpr uint32_t kTtbr = 0xc0004000u;
constexpr uint32_t kData = 0xc0010000u;
constexpr uint32_t kBkpt = 0xe1200070u;
constexpr uint32_t kMmuAndDcache = 0x5;

class CachedDramTest : public ::testing::Test {
protected:
    // Places the program with DRAM's first section cached and buffered and
    // the given control bits set; r4 = kData, r5 = the value to store.
    void place(std::initializer_list<uint32_t> program, uint32_t control = kMmuAndDcache)
    {
        std::vector<uint32_t> words(program);
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        ElfImage image = ElfImage::code("guest", kCode, bytes);
        emu.add_image(image);
        emu.load(image);
        board.dram.write(kTtbr + 0xc00 * 4 - Dram::kBase, 4, 0xc0000000u | 0xc1e);
        emu.reset(kCode);
        emu.set_cp15(2, 0, 0, kTtbr);
        emu.set_cp15(3, 0, 0, 1);
        emu.set_cp15(1, 0, 0, emu.cp15(1) | control);
        emu.memory().cached()->refresh();
        emu.set_reg(UC_ARM_REG_R4, kData);
        emu.set_reg(UC_ARM_REG_R5, 0x600dcafe);
    }
    // Runs to the next breakpoint and steps over it.
    void to_breakpoint()
    {
        RunEnd e = emu.run();
        ASSERT_EQ(e.reason, EndReason::breakpoint) << e.what;
        emu.set_reg(UC_ARM_REG_PC, emu.reg(UC_ARM_REG_PC) + 4);
    }
    uint32_t dram(uint32_t pa) { return board.dram.read(pa - Dram::kBase, 4); }

    Board board;
    Emulator emu{board.fit_data_cache()};
};

TEST_F(CachedDramTest, StoresReachDramThroughCleanAndDrain)
{
    place({
        0xe5946000,  // ldr r6, [r4]: the line is cached
        0xe5845000,  // str r5, [r4]
        kBkpt,
        0xee074f3a,  // mcr p15, 0, r4, c7, c10, 1: clean the line
        kBkpt,
        0xee070f9a,  // mcr p15, 0, r0, c7, c10, 4: drain the write buffer
        kBkpt,
    });
    to_breakpoint();
    EXPECT_EQ(dram(kData), 0u);
    EXPECT_TRUE(board.data_cache()->dirty(kData));
    to_breakpoint();
    EXPECT_EQ(dram(kData), 0u) << "the line waits in the write buffer";
    to_breakpoint();
    EXPECT_EQ(dram(kData), 0x600dcafeu);
}

TEST_F(CachedDramTest, LoadsSeeWhatTheDmaWroteOnlyAfterAnInvalidate)
{
    place({
        0xe5946000,  // ldr r6, [r4]
        kBkpt,
        0xe5947000,  // ldr r7, [r4]
        0xee074f36,  // mcr p15, 0, r4, c7, c6, 1: invalidate the line
        0xe5948000,  // ldr r8, [r4]
        kBkpt,
    });
    board.dram.write(kData - Dram::kBase, 4, 0x11111111u);
    to_breakpoint();
    EXPECT_EQ(emu.reg(UC_ARM_REG_R6), 0x11111111u);
    board.dram.write(kData - Dram::kBase, 4, 0x22222222u);  // a DMA master's write
    to_breakpoint();
    EXPECT_EQ(emu.reg(UC_ARM_REG_R7), 0x11111111u);
    EXPECT_EQ(emu.reg(UC_ARM_REG_R8), 0x22222222u);
}

TEST_F(CachedDramTest, TestAndCleanLoopEmptiesTheCache)
{
    place({
        0xe5946000,  // ldr r6, [r4]
        0xe5845000,  // str r5, [r4]
        0xe5846020,  // str r6, [r4, #32]: a miss, buffered
        0xee17ff7e,  // 1: mrc p15, 0, r15, c7, c14, 3
        0x1afffffd,  // bne 1b
        kBkpt,
        0xee070f9a,  // mcr p15, 0, r0, c7, c10, 4
        kBkpt,
    });
    board.dram.write(kData + 32 - Dram::kBase, 4, 0x33u);
    to_breakpoint();
    EXPECT_FALSE(board.data_cache()->holds(kData));
    EXPECT_EQ(board.data_cache()->dirty_lines(), 0u);
    to_breakpoint();
    EXPECT_EQ(dram(kData), 0x600dcafeu);
    EXPECT_EQ(dram(kData + 32), 0u);
}

// A memory test that writes and reads back through the cache misses a stuck
// DRAM bit; with the cache off it sees it.
TEST_F(CachedDramTest, AStuckBitHidesBehindTheCache)
{
    place({
        0xe5946000,  // ldr r6, [r4]
        0xe5845000,  // str r5, [r4]
        0xe5947000,  // ldr r7, [r4]
        kBkpt,
    });
    board.dram.inject_stuck_bits(kData, 0x1, 0);
    to_breakpoint();
    EXPECT_EQ(emu.reg(UC_ARM_REG_R7), 0x600dcafeu);

    place(
        {
            0xe5845000,  // str r5, [r4]
            0xe5947000,  // ldr r7, [r4]
            kBkpt,
        },
        0x1);  // the MMU alone
    emu.set_reg(UC_ARM_REG_R5, 0x600dcaff);
    to_breakpoint();
    EXPECT_EQ(emu.reg(UC_ARM_REG_R7), 0x600dcafeu);
}

}  // namespace
}  // namespace sim::arm
