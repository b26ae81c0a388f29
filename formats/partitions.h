// Partition ids, their names and the partition layout of a sector medium:
// one extent of 512-byte sectors per id. Firmware and host tools share it.
#pragma once

#include <cstdint>

inline constexpr int PART_ID_BST = 0;
inline constexpr int PART_ID_PTB = 1;
inline constexpr int PART_ID_BLD = 2;
inline constexpr int PART_ID_PBA = 3;
inline constexpr int PART_ID_PRI = 4;
inline constexpr int PART_ID_BAK = 5;
inline constexpr int PART_ID_RMD = 6;
inline constexpr int PART_ID_ROM = 7;
inline constexpr int PART_ID_DSP = 8;
inline constexpr int PART_ID_RAW = 9;
inline constexpr int PART_ID_STG = 10;
inline constexpr int PART_ID_PRF = 11;
inline constexpr int PART_ID_CAL = 12;
inline constexpr int PART_ID_RESERVED = 13;
inline constexpr int PART_ID_ALL = 14;
// Ids with an extent: 0-13.
inline constexpr int PART_COUNT = 14;

inline constexpr int SM_MEDIA_SD_SLOT_3 = 3;
inline constexpr int SM_MEDIA_SD_SLOT_11 = 11;
inline constexpr int SM_MEDIA_SPI_FLASH = 14;

inline constexpr uint32_t SM_SECTOR_SIZE = 512;

// Names that erase takes and its messages print, by id; id 13 has none.
inline constexpr const char* PART_NAMES[PART_ID_ALL + 1] = {
    "bst", "ptb", "bld", "pba", "pri", "bak", "rmd", "rom", "dsp", "raw", "stg", "prf", "cal", "", "all",
};
// Names that reports and boot listings print; ids 9-14 have none.
inline constexpr const char* PART_REPORT_NAMES[PART_ID_ALL + 1] = {
    "BST", "PTB", "BLD", "PBA", "PRI", "BAK", "RMD", "ROM", "DSP", "", "", "", "", "", "",
};

struct part_extent {
    uint32_t start_sector;
    uint32_t sectors;  // 0: absent, and the start is 0 too
};

// Byte sizes of the partitions packed from sector 0, in id order (bst to dsp).
inline constexpr uint32_t PART_PACKED_BYTES[PART_ID_DSP + 1] = {
    0x20000, 0x8000, 0x40000, 0, 0x1c0000, 0, 0, 0x275800, 0x78000,
};
inline constexpr uint32_t PART_PRF_BYTES = 0x8000;
inline constexpr uint32_t PART_CAL_BYTES = 0x38000;
// On SD/MMC media the storage area starts on a 4 MiB boundary.
inline constexpr uint32_t PART_SD_STG_ALIGN = 8192;

constexpr uint32_t part_sectors_of(uint32_t bytes)
{
    return (bytes + SM_SECTOR_SIZE - 1) / SM_SECTOR_SIZE;
}

// The layout of a medium of total sectors: false when the storage area would
// be empty (every extent but stg is set then).
constexpr bool part_layout(int media_type, uint32_t total, part_extent (&parts)[PART_COUNT])
{
    for (part_extent& p : parts)
        p = {0, 0};
    uint32_t next = 0;
    for (int id = PART_ID_BST; id <= PART_ID_DSP; ++id) {
        uint32_t n = part_sectors_of(PART_PACKED_BYTES[id]);
        if (n == 0)
            continue;
        parts[id] = {next, n};
        next += n;
    }
    uint32_t cal = part_sectors_of(PART_CAL_BYTES);
    uint32_t prf = part_sectors_of(PART_PRF_BYTES);
    if (total < cal + prf)
        return false;
    parts[PART_ID_CAL] = {total - cal, cal};
    parts[PART_ID_PRF] = {total - cal - prf, prf};
    if (media_type == SM_MEDIA_SD_SLOT_3 || media_type == SM_MEDIA_SD_SLOT_11)
        next = (next + PART_SD_STG_ALIGN - 1) / PART_SD_STG_ALIGN * PART_SD_STG_ALIGN;
    uint32_t stg_end = parts[PART_ID_PRF].start_sector;
    if (stg_end <= next)
        return false;
    parts[PART_ID_STG] = {next, stg_end - next};
    return true;
}

// The SPI flash: 0x7c0000 bytes.
inline constexpr uint32_t SPI_FLASH_TOTAL_SECTORS = 0x7c0000 / SM_SECTOR_SIZE;

struct part_table {
    part_extent parts[PART_COUNT];
};

constexpr part_table part_spi_flash_layout()
{
    part_table t{};
    part_layout(SM_MEDIA_SPI_FLASH, SPI_FLASH_TOTAL_SECTORS, t.parts);
    return t;
}

// The extents on the SPI flash, fixed at build time.
inline constexpr part_table PART_SPI_FLASH = part_spi_flash_layout();
static_assert(PART_SPI_FLASH.parts[PART_ID_DSP].start_sector == 9452 &&
                  PART_SPI_FLASH.parts[PART_ID_STG].start_sector == 10412 &&
                  PART_SPI_FLASH.parts[PART_ID_STG].sectors == 4948,
              "the SPI flash layout packs bst to dsp and leaves the rest to stg");
