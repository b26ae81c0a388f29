// Where the bootloader loads and unpacks images: DRAM above its own memory.
#pragma once

#include <cstdint>

// "0xFIRST-0xLAST", the bytes from first to last inclusive.
void print_span(uint32_t first, uint32_t last);

// True when the len bytes from addr (the byte at addr when len is 0) lie in
// DRAM above the bootloader's own memory; otherwise prints why, naming the
// image and the range, and returns false. A length whose range would wrap
// past the top of the address space is the image's damage, and is named as
// such with the length it claims.
bool load_range_check(const char* name, uint32_t addr, uint32_t len);

// True when a gzip member of staged_len bytes staged at staged_at may be
// unpacked to out, which has passed load_range_check: out lies outside the
// staged bytes. Otherwise prints why and returns false. The member's own length
// field is not trusted (bytes may follow the trailer): the inflater stops
// any write that would leave its room or reach the bootloader or the input.
bool unpack_range_check(const char* name, uint32_t out, uint32_t staged_at, uint32_t staged_len);
