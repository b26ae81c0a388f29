// Test support for the firmware-programming code: partition images made in
// memory, and a board whose SPI flash is the sector medium.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "programmer/part_image.h"
#include "programmer/ptb.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "sim/board.h"
#include "sim/testing/console.h"
#include "tools/part_image_builder.h"

namespace fwtest {

using bytes = std::vector<uint8_t>;

inline bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 31 + i / 253);
    return b;
}

inline bytes part_image(const bytes& payload, uint32_t addr, uint32_t flags = 0, uint32_t ver = 0x00010003u,
                        uint32_t date = 0x07dd0815u)
{
    return build_part_image(payload, addr, ver, date, flags);
}

inline constexpr uint32_t kSector = 512;

// A board that boots from the SPI flash (straps 0: SPI flash and sector
// medium), with the flash open as the sector medium.
class FlashBoardTest : public sim::testing::ConsoleTest {
protected:
    void SetUp() override
    {
        spi_init();
        ASSERT_GE(sm_init(SM_MEDIA_SPI_FLASH), 0);
        console.take();
    }

    uint8_t* flash(uint32_t sector) { return board.spi_flash.cells() + size_t(sector) * kSector; }
    bytes flash_bytes(uint32_t sector, size_t n) { return bytes(flash(sector), flash(sector) + n); }
    ptb flash_ptb() { return record_load<ptb>(flash(sm_get_part(PART_ID_PTB)->start_sector)); }
    void put_ptb(const ptb& t) { record_store(t, flash(sm_get_part(PART_ID_PTB)->start_sector)); }
    const part_extent& extent(int id) { return *sm_get_part(id); }

    // Bytes in DRAM for code that reads them by physical address.
    const uint8_t* in_dram(uint32_t addr, const bytes& b)
    {
        uint8_t* p = board.dram.bytes(addr, b.size());
        std::memcpy(p, b.data(), b.size());
        return p;
    }
};

}  // namespace fwtest
