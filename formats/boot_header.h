// The 128-byte boot header in front of a boot image on a sector medium; the
// boot-parameter block shares its magic.
#pragma once

#include <cstdint>

inline constexpr uint32_t BOOT_HEADER_MAGIC = 0x90abc314u;
inline constexpr uint32_t BOOT_HEADER_WORD_08 = 0x100;

// The 128-byte boot header, stored little-endian; every byte not named is 0.
struct sm_boot_header {
    uint32_t magic;
    uint32_t zero_04;
    uint32_t word_08;
    uint32_t zero_0c[25];
    uint32_t start_sector;
    uint32_t sectors;
    uint32_t load_addr;
    uint32_t zero_7c;
};
static_assert(sizeof(sm_boot_header) == 128);
static_assert(__builtin_offsetof(sm_boot_header, word_08) == 0x08);
static_assert(__builtin_offsetof(sm_boot_header, start_sector) == 0x70);
static_assert(__builtin_offsetof(sm_boot_header, sectors) == 0x74);
static_assert(__builtin_offsetof(sm_boot_header, load_addr) == 0x78);
