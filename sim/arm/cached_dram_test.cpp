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

// A CP15 operation whose condition fails does nothing, one whose condition
// holds reaches the cache model: a failed invalidate keeps the dirty line,
// a conditional control write turns the cache off.
TEST_F(CachedDramTest, Cp15OperationsObeyTheirCondition)
{
    place({
        0xe5946000,  // ldr r6, [r4]
        0xe5845000,  // str r5, [r4]: a dirty line
        0xe1500000,  // cmp r0, r0
        0x1e070f16,  // mcrne p15, 0, r0, c7, c6, 0: invalidate the D-cache, not run
        0xee074f3a,  // mcr p15, 0, r4, c7, c10, 1: clean the line
        0xee070f9a,  // mcr p15, 0, r0, c7, c10, 4: drain
        0xee112f10,  // mrc p15, 0, r2, c1, c0, 0
        0xe3c22004,  // bic r2, r2, #4
        0x0e012f10,  // mcreq p15, 0, r2, c1, c0, 0: the D-cache off
        0xee070f16,  // mcr p15, 0, r0, c7, c6, 0: invalidate the D-cache
        0xe5946000,  // ldr r6, [r4]: no line filled
        kBkpt,
    });
    to_breakpoint();
    EXPECT_EQ(dram(kData), 0x600dcafeu);
    EXPECT_FALSE(board.data_cache()->enabled());
    EXPECT_FALSE(board.data_cache()->holds(kData));
}

// Stores through a mapping that is not flat, by section, large page and
// small page, reach DRAM at the physical address that the walk gives.
TEST_F(CachedDramTest, StoresThroughAnyMappingReachTheirPhysicalAddress)
{
    constexpr uint32_t kL2 = 0xc0008000u;
    constexpr uint32_t kPhys = 0xc0020000u;  // 64 KiB aligned
    struct Case {
        const char* name;
        uint32_t va;
        uint32_t pa;
    };
    const Case cases[] = {
        {"section", 0xd0123450u, 0xc0023450u},
        {"large page", 0xd0205450u, kPhys + 0x5450u},
        {"small page", 0xd0305450u, kPhys + 0x450u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place({
            0xe5845000,  // str r5, [r4]
            0xee074f3a,  // mcr p15, 0, r4, c7, c10, 1: clean the line by its virtual address
            0xee070f9a,  // mcr p15, 0, r0, c7, c10, 4: drain
            0xe5946000,  // ldr r6, [r4]
            kBkpt,
        });
        auto put = [&](uint32_t addr, uint32_t v) { board.dram.write(addr - Dram::kBase, 4, v); };
        put(kTtbr + 0xd01 * 4, 0xc0000000u | 0xc1e);  // section, cached and buffered
        put(kTtbr + 0xd02 * 4, kL2 | 0x11);           // coarse tables
        put(kTtbr + 0xd03 * 4, (kL2 + 0x400) | 0x11);
        for (uint32_t i = 0; i < 16; ++i)
            put(kL2 + (0x00 + i) * 4, kPhys | 0xff0 | 0xc | 1);  // large page
        put(kL2 + 0x400 + 0x05 * 4, kPhys | 0xff0 | 0xc | 2);    // small page
        emu.memory().cached()->refresh();
        emu.set_reg(UC_ARM_REG_R4, c.va);
        to_breakpoint();
        EXPECT_EQ(dram(c.pa), 0x600dcafeu);
        EXPECT_EQ(emu.reg(UC_ARM_REG_R6), 0x600dcafeu);
        put(c.pa, 0);
    }
}

// The table walk reads DRAM, not the data cache: a table entry stored but
// not cleaned is not seen after the TLB is flushed; cleaned, it is.
TEST_F(CachedDramTest, TableWalksReadDramNotTheDataCache)
{
    constexpr uint32_t kEntry = kTtbr + 0xd01 * 4;
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "cleaned" : "not cleaned");
        constexpr uint32_t kNop = 0xe1a00000;
        place({
            0xe5976000,  // ldr r6, [r7]: the table's line is cached
            0xe5878000,  // str r8, [r7]: the new entry
            clean ? 0xee077f3au : kNop,  // mcr p15, 0, r7, c7, c10, 1: clean it
            0xee070f9a,  // mcr p15, 0, r0, c7, c10, 4: drain
            0xee080f17,  // mcr p15, 0, r0, c8, c7, 0: flush the TLB
            0xe5949000,  // ldr r9, [r4]
            kBkpt,
        });
        board.dram.write(kEntry - Dram::kBase, 4, 0);
        board.dram.write(kData - Dram::kBase, 4, 0x5eed);
        emu.set_reg(UC_ARM_REG_R7, kEntry);
        emu.set_reg(UC_ARM_REG_R8, 0xc0000000u | 0xc1e);
        emu.set_reg(UC_ARM_REG_R4, 0xd0100000u + (kData - Dram::kBase));
        RunEnd e = emu.run();
        if (clean) {
            ASSERT_EQ(e.reason, EndReason::breakpoint) << e.what;
            EXPECT_EQ(emu.reg(UC_ARM_REG_R9), 0x5eedu);
        } else {
            EXPECT_EQ(e.reason, EndReason::abort) << e.what;
        }
    }
}

}  // namespace
}  // namespace sim::arm
