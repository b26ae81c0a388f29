// Tables that locate carried firmware images: the programmer's fw_header
// behind its carried images, the firmware container's table, and the
// programmer's result block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/le_bytes.h"

// Carried images in table order.
enum class fw_image : uint8_t { bst, bld, pba, pri, rmd, rom, dsp };
inline constexpr unsigned FW_IMAGES = 7;

struct fw_image_info {
    const char* name;         // lower-case partition name
    uint8_t part_id;          // partition written
    uint8_t report_word;      // word of fwprog_report
    const char* not_correct;  // printed for a range that leaves what holds it
};
inline constexpr fw_image_info fw_images[FW_IMAGES] = {
    {"bst", 0, 0, "BST code is not correct!\r\n"},    {"bld", 2, 1, "BLD code is not correct!\r\n"},
    {"pba", 3, 2, "PBA code is not correct!\r\n"},    {"pri", 4, 3, "kernel code is not correct!\r\n"},
    {"rmd", 6, 5, "ramdisk code is not correct!\r\n"}, {"rom", 7, 6, "romfs code is not correct!\r\n"},
    {"dsp", 8, 7, "DSP code is not correct!\r\n"},
};

// Byte offsets of an image's header and of the byte after its payload.
struct fw_range {
    le32 begin;
    le32 end;
};
static_assert(sizeof(fw_range) == 8);

// end - begin taken as a signed number; an image is present when above 0.
inline int32_t fw_range_length(const fw_range& r)
{
    return int32_t(r.end.get() - r.begin.get());
}

// True when the range lies in [first, limit) and runs forwards (unsigned
// offsets), so that no byte outside what holds the images is read.
inline bool fw_range_within(const fw_range& r, uint32_t first, uint32_t limit)
{
    uint32_t begin = r.begin.get(), end = r.end.get();
    return begin >= first && begin < end && end <= limit;
}

struct fw_extent {
    le32 start_sector;
    le32 sectors;
};

inline constexpr uint32_t FW_HEADER_MARKER = 0x33219fbdu;
inline constexpr unsigned FW_HEADER_EXTENTS = 9;
inline constexpr unsigned FW_HEADER_SIZES = 13;

// Offsets are from the programmer's load address. Only the ranges are read;
// the rest is carried along.
struct fw_header {
    fw_range image_ranges[FW_IMAGES];
    le32 marker;  // FW_HEADER_MARKER
    uint8_t zero[144];
    fw_extent extents[FW_HEADER_EXTENTS];  // ids 0-8
    le32 part_sizes[FW_HEADER_SIZES];      // ids 0-12, bytes
    le32 records[5][4];
};
static_assert(sizeof(fw_header) == 0x198);
static_assert(offsetof(fw_header, marker) == 0x038);
static_assert(offsetof(fw_header, zero) == 0x03c);
static_assert(offsetof(fw_header, extents) == 0x0cc);
static_assert(offsetof(fw_header, part_sizes) == 0x114);
static_assert(offsetof(fw_header, records) == 0x148);

// The five constant records of the table's tail.
inline constexpr uint32_t fw_header_records[5][4] = {
    {1000, 24, 5, 0}, {1000, 24, 5, 0}, {1000, 24, 24, 0}, {1000, 24, 24, 16}, {1000, 24, 24, 16},
};

// Carried images start at multiples of this offset from the load address.
inline constexpr uint32_t FW_IMAGE_ALIGN = 2048;
// A programmer image with everything it carries stays below this size: its
// .bss lies above (startup/fwprog.ld).
inline constexpr uint32_t FWPROG_IMAGE_MAX = 0x800000u;

// Written behind the programmer's code by the image tool: how long the whole
// loaded image is, so that the programmer finds its fw_header at the end.
struct fwprog_trailer {
    le32 tag;  // FWPROG_TRAILER_TAG
    le32 image_len;
};
inline constexpr uint32_t FWPROG_TRAILER_TAG = 0x4b494d47u;
static_assert(sizeof(fwprog_trailer) == 8);

// The firmware container: the same seven ranges, from its first byte.
inline constexpr uint32_t FW_CONTAINER_TABLE_SIZE = 256;
struct fw_container_table {
    fw_range image_ranges[FW_IMAGES];
    uint8_t unused[FW_CONTAINER_TABLE_SIZE - sizeof(fw_range) * FW_IMAGES];
};
static_assert(sizeof(fw_container_table) == FW_CONTAINER_TABLE_SIZE);

// The programmer's result block in DRAM: a word per partition in the order
// BST, BLD, PBA, PRI, BAK, RMD, ROM, DSP, then the magic.
inline constexpr uint32_t FWPROG_REPORT_ADDR = 0xc00a0000u;
inline constexpr uint32_t FWPROG_REPORT_MAGIC = 0xb0329ac3u;
inline constexpr unsigned FWPROG_REPORT_WORDS = 8;
struct fwprog_report {
    le32 words[FWPROG_REPORT_WORDS];
    le32 magic;
};
static_assert(sizeof(fwprog_report) == 36);
inline constexpr const char* fwprog_report_names[FWPROG_REPORT_WORDS] = {"BST", "BLD", "PBA", "PRI",
                                                                         "BAK", "RMD", "ROM", "DSP"};

// Length (low 24 bits) and the magnitude of the result code (top 8 bits).
inline constexpr uint32_t fwprog_report_word(uint32_t length, int rc)
{
    uint32_t magnitude = rc < 0 ? uint32_t(-int64_t(rc)) : uint32_t(rc);
    return (length & 0xffffffu) | (magnitude & 0xffu) << 24;
}
