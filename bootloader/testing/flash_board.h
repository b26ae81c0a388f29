// Test support for the bootloader's commands and main flow: the partition
// table and an application image in the cells of the board's SPI flash.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/atags.h"
#include "programmer/ptb.h"
#include "formats/partitions.h"
#include "sim/board.h"

namespace bld_testing {

inline constexpr uint32_t kAppAddr = 0xc0100000u;

inline uint32_t part_offset(int id)
{
    return PART_SPI_FLASH.parts[id].start_sector * SM_SECTOR_SIZE;
}

// A table with the default device block and empty slots.
inline ptb default_table()
{
    ptb t;
    std::memset(&t, 0, sizeof t);
    ptb_dev_reset(&t);
    for (ptb_part_entry& e : t.parts)
        e.magic.set(PTB_MAGIC);
    return t;
}

inline ptb stored_table(sim::Board& board)
{
    ptb t;
    std::memcpy(&t, board.spi_flash.cells() + part_offset(PART_ID_PTB), sizeof t);
    return t;
}

inline void store_table(sim::Board& board, const ptb& t)
{
    std::memcpy(board.spi_flash.cells() + part_offset(PART_ID_PTB), &t, sizeof t);
}

// A plain image in partition id, recorded in t's slot.
inline void put_image(sim::Board& board, ptb& t, int id, const std::vector<uint8_t>& payload, uint32_t addr)
{
    std::memcpy(board.spi_flash.cells() + part_offset(id), payload.data(), payload.size());
    ptb_part_entry& slot = t.parts[ptb_slot_of(id)];
    slot.img_len.set(uint32_t(payload.size()));
    slot.mem_addr.set(addr);
    slot.flag.set(0);
    slot.ver_num.set(0x00010002);
    slot.magic.set(PTB_MAGIC);
}

// The application image.
inline void put_app(sim::Board& board, ptb& t, const std::vector<uint8_t>& payload, uint32_t addr = kAppAddr)
{
    put_image(board, t, PART_ID_PRI, payload, addr);
}

// Erasing a sector of the SPI flash rewrites its whole 4 KiB unit through
// the controller; tests that erase whole partitions erase the cells at once.
inline int cells_erase(uint32_t sector, uint32_t count, uint8_t*)
{
    std::memset(sim::Board::current().spi_flash.cells() + sector * SM_SECTOR_SIZE, 0xff, count * SM_SECTOR_SIZE);
    return 0;
}

// The text of the ATAG_CMDLINE tag of the list at addr, if there is one.
inline std::optional<std::string> atag_cmdline(sim::Board& board, uint32_t addr)
{
    for (unsigned guard = 0; guard < 64; ++guard) {
        uint32_t words = 0, tag = 0;
        std::memcpy(&words, board.dram.bytes(addr, 4), 4);
        std::memcpy(&tag, board.dram.bytes(addr + 4, 4), 4);
        if (tag == ATAG_NONE || words < 2)
            return std::nullopt;
        if (tag == ATAG_CMDLINE)
            return std::string(reinterpret_cast<const char*>(board.dram.bytes(addr + 8, 4 * (words - 2))));
        addr += 4 * words;
    }
    return std::nullopt;
}

}  // namespace bld_testing
