/*
 * Checks a boot-parameter block in flash and copies the code behind it into DRAM. Each check
 * returns early with a reason in why, and the copy comes last, so a refusal leaves DRAM as it was.
 */
#include "sim/boot_rom.h"

#include <cstdio>
#include <cstring>

#include "formats/boot_param_block.h"

namespace sim {

BootRomLoad boot_rom_load(const uint8_t* flash, size_t flash_size, Dram& dram)
{
    BootRomLoad load;
    if (flash_size < BOOT_PARAM_BLOCK_SIZE) {
        load.why = "flash too small for a boot-parameter block";
        return load;
    }
    boot_param_block block = boot_param_block_load(flash);
    // Set before the checks, so a refused load still tells the caller what the block asked for.
    load.entry = block.load_addr;
    load.code_len = block.code_len;
    char why[96];
    if (block.magic != BOOT_HEADER_MAGIC) {
        std::snprintf(why, sizeof why, "no boot-parameter block (magic 0x%08x)", block.magic);
        load.why = why;
        return load;
    }
    // The size check above keeps this subtraction from wrapping below zero.
    if (block.code_len == 0 || block.code_len > flash_size - BOOT_PARAM_BLOCK_SIZE) {
        std::snprintf(why, sizeof why, "code length 0x%x does not fit the flash", block.code_len);
        load.why = why;
        return load;
    }
    // Null unless the whole length lies in DRAM.
    uint8_t* dest = dram.bytes(block.load_addr, block.code_len);
    if (dest == nullptr) {
        std::snprintf(why, sizeof why, "0x%x bytes at 0x%08x are not DRAM", block.code_len, block.load_addr);
        load.why = why;
        return load;
    }
    std::memcpy(dest, flash + BOOT_PARAM_BLOCK_SIZE, block.code_len);
    load.ok = true;
    return load;
}

}  // namespace sim
