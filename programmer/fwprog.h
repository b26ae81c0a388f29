// Firmware programming: writing images into partitions, erasing
// partitions, programming a firmware container, and their result codes.
#pragma once

#include <cstdint>

enum fwprog_result : int {
    FWPROG_OK = 0,
    FWPROG_ERR_MAGIC = -1,
    FWPROG_ERR_LENGTH = -2,
    FWPROG_ERR_CRC = -3,
    FWPROG_ERR_VERSION = -4,
    FWPROG_ERR_DATE = -5,
    FWPROG_ERR_PROGRAM = -6,
    FWPROG_ERR_GET_PTB = -7,
    FWPROG_ERR_SET_PTB = -8,
};

// Texts of the codes, by magnitude.
inline constexpr unsigned FWPROG_MESSAGES = 9;
extern const char* const fwprog_messages[FWPROG_MESSAGES];

using fwprog_progress_fn = int (*)(uint32_t percent, uint32_t arg);

// Writes the image at image (header and payload) into partition id and
// records it in the partition table. 0 or a negative code.
int fwprog_program_image(int id, const uint8_t* image, uint32_t len);
// Writes length bytes over the sectors [start, start + count) in chunks of
// 128 KiB, reading each back and comparing it. 0 or -1.
int sm_write_verify(const uint8_t* buffer, uint32_t length, uint32_t start, uint32_t count,
                    fwprog_progress_fn progress);
int fwprog_progress(uint32_t percent, uint32_t arg);
void fwprog_print_result(int rc);
void fwprog_report_line(const char* name, uint32_t word);
void fwprog_report_bad_block(uint32_t block, uint32_t flags);

// Erases partition id (or all but stg), its table slot emptied first.
int fwprog_erase_partition(int id);

// Programs the images of a firmware container held in memory.
int fwprog_from_memory(const uint8_t* container, uint32_t length);
