// The header in front of every firmware image that goes into a partition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/le_bytes.h"

inline constexpr uint32_t PART_IMAGE_MAGIC = 0xa324eb90u;
inline constexpr uint32_t PART_FLAG_NO_LOAD = 0x1;
inline constexpr uint32_t PART_FLAG_GZIP = 0x2;

struct part_image_header {
    le32 crc32;     // CRC-32 of the img_len payload bytes behind the header
    le32 ver_num;   // major << 16 | minor, not 0
    le32 ver_date;  // byte 0 day, byte 1 month, bytes 2-3 year; not 0
    le32 img_len;   // payload bytes
    le32 mem_addr;  // DRAM load address (and entry for bld, pba, pri)
    le32 flag;      // PART_FLAG_*
    le32 magic;     // PART_IMAGE_MAGIC
    uint8_t zero[0xe4];
};
inline constexpr uint32_t PART_IMAGE_HEADER_SIZE = 0x100;
static_assert(sizeof(part_image_header) == PART_IMAGE_HEADER_SIZE);
static_assert(offsetof(part_image_header, crc32) == 0x00);
static_assert(offsetof(part_image_header, ver_num) == 0x04);
static_assert(offsetof(part_image_header, ver_date) == 0x08);
static_assert(offsetof(part_image_header, img_len) == 0x0c);
static_assert(offsetof(part_image_header, mem_addr) == 0x10);
static_assert(offsetof(part_image_header, flag) == 0x14);
static_assert(offsetof(part_image_header, magic) == 0x18);
static_assert(offsetof(part_image_header, zero) == 0x1c);

inline constexpr uint32_t part_date(uint32_t year, uint32_t month, uint32_t day)
{
    return year << 16 | month << 8 | day;
}
