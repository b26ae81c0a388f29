/*
 * Builds flash images in memory and runs the boot loader on them with a fresh DRAM each time. One
 * test checks the placed bytes and where they end, the other that each unusable block is refused
 * with a reason.
 */
#include "sim/boot_rom.h"

#include <vector>

#include <gtest/gtest.h>

#include "formats/boot_param_block.h"

namespace {

std::vector<uint8_t> flash_with(const boot_param_block& b, size_t size = 0x10000)
{
    std::vector<uint8_t> f(size, 0xff);
    boot_param_block_store(b, f.data());
    // Multiplying by 7 gives neighbouring bytes different values, so a copy that starts at the
    // wrong offset fails the comparison.
    for (size_t i = BOOT_PARAM_BLOCK_SIZE; i < size; ++i)
        f[i] = uint8_t(i * 7);
    return f;
}

TEST(BootRom, PlacesTheCodeBehindTheBlockAtItsLoadAddress)
{
    sim::Dram dram;
    auto flash = flash_with(boot_param_block_for(0x3891, 0xc00c0000));
    sim::BootRomLoad load = sim::boot_rom_load(flash.data(), flash.size(), dram);
    ASSERT_TRUE(load.ok) << load.why;
    EXPECT_EQ(load.entry, 0xc00c0000u);
    // One byte more than the code, to see that the copy stops on time.
    const uint8_t* placed = dram.bytes(0xc00c0000, 0x3892);
    EXPECT_TRUE(std::equal(placed, placed + 0x3891, flash.begin() + 0x80));
    EXPECT_EQ(placed[0x3891], 0) << "exactly code_len bytes";
}

TEST(BootRom, RefusesABlockItCannotUse)
{
    boot_param_block bad_magic = boot_param_block_for(0x100, 0xc00c0000);
    bad_magic.magic = 0xffffffff;
    struct Case {
        const char* what;
        boot_param_block block;
    } cases[] = {
        {"erased flash", bad_magic},
        {"code longer than the flash", boot_param_block_for(0x10000, 0xc00c0000)},
        {"no code", boot_param_block_for(0, 0xc00c0000)},
        {"outside DRAM", boot_param_block_for(0x100, 0xc7ffff80)},
    };
    // The 0x10000 case equals the whole flash, so it is too long by the size of the block in front
    // of it.
    for (const Case& c : cases) {
        sim::Dram dram;
        auto flash = flash_with(c.block);
        sim::BootRomLoad load = sim::boot_rom_load(flash.data(), flash.size(), dram);
        EXPECT_FALSE(load.ok) << c.what;
        EXPECT_FALSE(load.why.empty()) << c.what;
        EXPECT_EQ(*dram.bytes(0xc00c0000), 0) << c.what;
    }
}

}  // namespace
