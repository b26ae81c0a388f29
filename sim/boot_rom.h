// The chip's boot ROM, for a boot from the SPI flash: it reads the
// boot-parameter block at flash byte 0, checks its magic and places the
// code_len bytes behind the block at load_addr, where it enters them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/dram.h"

namespace sim {

struct BootRomLoad {
    bool ok = false;
    uint32_t entry = 0;      // load_addr of the block
    uint32_t code_len = 0;
    std::string why;         // when not ok
};

// Loads the first stage from flash cells into DRAM; DRAM is untouched when
// the block is refused.
BootRomLoad boot_rom_load(const uint8_t* flash, size_t flash_size, Dram& dram);

}  // namespace sim
