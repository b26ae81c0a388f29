// Fixed places in the board's memory.
#pragma once

#include <cstdint>

inline constexpr uint32_t DRAM_BASE = 0xc0000000u;
inline constexpr uint32_t DRAM_SIZE = 0x8000000u;
inline constexpr uint32_t DRAM_END = DRAM_BASE + DRAM_SIZE;

// Where the bootloader runs and where the boot ROM places the first stage.
inline constexpr uint32_t BLD_LOAD_ADDR = 0xc0000000u;
inline constexpr uint32_t BST_LOAD_ADDR = 0xc00c0000u;

// The bootloader's own memory from its load address: image, .bss, stacks,
// page tables, the fixed areas and the decompressor's heap and window.
// Nothing is loaded or unpacked there.
inline constexpr uint32_t BLD_PAGE_TABLES = 0xc00a8000u;
inline constexpr uint32_t BLD_RESERVED_END = 0xc0100000u;
// The first stage's memory from its load address: code, data, .bss with its
// stack, then its page tables.
inline constexpr uint32_t BST_PAGE_TABLES = 0xc00d8000u;
inline constexpr uint32_t BST_MEMORY_END = 0xc00e0000u;

// Where the firmware programmer is loaded and entered.
inline constexpr uint32_t FWPROG_LOAD_ADDR = 0xc0100000u;

// The last 2 MiB of DRAM: the partition table on its way in, compressed
// images before they are unpacked.
inline constexpr uint32_t DRAM_SCRATCH_ADDR = 0xc7e00000u;

// True when the len bytes from addr all lie in DRAM.
constexpr bool dram_holds(uint32_t addr, uint32_t len)
{
    return addr >= DRAM_BASE && addr < DRAM_END && len <= DRAM_END - addr;
}

// The peripheral register window.
inline constexpr uint32_t IO_BASE = 0x60000000u;
inline constexpr uint32_t IO_END = 0x80000000u;

// True when the len bytes from addr all lie in the register window.
constexpr bool io_holds(uint32_t addr, uint32_t len)
{
    return addr >= IO_BASE && addr < IO_END && len <= IO_END - addr;
}

// The DSP's kernel areas that the USB download and the video set-up share.
inline constexpr uint32_t DSP_CODE_ADDR = 0xc3e00000u;
inline constexpr uint32_t DSP_MEMD_ADDR = 0xc3f00000u;
inline constexpr uint32_t DSP_DEFAULT_BIN_ADDR = 0xc3eb9c00u;

// True when the len bytes from addr share a byte with [first, end).
constexpr bool range_overlaps(uint32_t addr, uint32_t len, uint32_t first, uint32_t end)
{
    return len > 0 && addr < end && uint64_t(addr) + len > first;
}
