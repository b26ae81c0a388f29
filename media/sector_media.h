// The sector-media layer: the configured boot medium as 512-byte sectors, the
// partition layout on it, byte-length reads and writes, sector erase, and the
// boot header that the chip's boot ROM reads from sector 1.
#pragma once

#include <cstdint>

#include "formats/boot_header.h"
#include "formats/partitions.h"

using sm_read_op = int (*)(uint32_t sector, uint32_t count, uint8_t* buf);
using sm_write_op = int (*)(uint32_t sector, uint32_t count, const uint8_t* buf);
// Writes bytes from the start of sector in one call; the rest of the last
// sector reads erased.
using sm_write_bytes_op = int (*)(uint32_t sector, uint32_t bytes, const uint8_t* buf);
// scratch: SM_ERASE_SCRATCH zeroed bytes.
using sm_erase_op = int (*)(uint32_t sector, uint32_t count, uint8_t* scratch);

inline constexpr uint32_t SM_ERASE_SCRATCH = 7 * SM_SECTOR_SIZE;

struct sm_media {
    part_extent parts[PART_COUNT];
    uint32_t ready;
    uint32_t media_type;
    uint32_t sector_size;
    uint32_t total_sectors;
    // Sectors in the medium's erase unit (1 for a medium that erases by
    // sectors).
    uint32_t unit_sectors;
    sm_read_op read;
    sm_write_op write;
    sm_erase_op erase;
    // A medium that erases by units larger than a sector takes a partial
    // last sector in the same call, so no unit is erased twice; null for
    // the others.
    sm_write_bytes_op write_bytes;
};

inline constexpr uint32_t SM_BLD_LOAD_ADDR = 0xc0000000u;
inline constexpr uint32_t SM_PRI_LOAD_ADDR = 0xc0100000u;

// Stores the record's fields little-endian into 128 bytes.
void sm_boot_header_store(const sm_boot_header& h, uint8_t out[128]);

int sm_init(int media_type);
sm_media* sm_get_media();
// The extent of partition id, or null. The first stage's lookup
// (sector_media_bst.cpp) knows only the fixed extents on the SPI flash.
const part_extent* sm_get_part(int id);
int sm_read(uint32_t sector, void* buf, uint32_t bytes);
int sm_write(uint32_t sector, const void* buf, uint32_t bytes);
int sm_erase(uint32_t first, int count);
int sm_get_boot_header(int id, sm_boot_header* out);
int sm_stub_fail();
