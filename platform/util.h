// Small helpers that several subsystems share: number parsing, argument
// joining, CRC-32 and the DRAM range check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory_map.h"  // DRAM_BASE, DRAM_SIZE

// Decimal up to 4294967295, or up to eight hexadecimal digits after "0x"
// (lower-case digits only). 0 when the whole text was accepted, -1 at the
// first bad character or at the digit that would not fit 32 bits; *out
// holds the value of the digits accepted before it.
int str_to_u32(const char* text, uint32_t* out);
// The words separated by one blank each, cut to size - 1 characters; with
// count != 0 all size bytes of dst are written. False when the text was cut.
bool join_args(char* dst, uint32_t size, int count, char* const* words);

// The CRC-32 of zlib, gzip and Ethernet (reflected, polynomial 0xedb88320).
uint32_t crc32_compute(const void* data, uint32_t len);
// 0 when both addresses lie in DRAM, else -1.
int dram_range_check(uint32_t a, uint32_t b);
