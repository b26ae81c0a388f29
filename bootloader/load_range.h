// Where the bootloader loads and unpacks images: DRAM above its own memory.
#pragma once

#include <cstdint>

// True when the len bytes from addr (the byte at addr when len is 0) lie in
// DRAM above the bootloader's own memory; otherwise prints why, naming the
// image and the range, and returns false.
bool load_range_check(const char* name, uint32_t addr, uint32_t len);

// True when the gzip member of staged_len bytes staged at staged_at can be
// unpacked to out: the unpacked length in its trailer passes
// load_range_check from out and stays clear of the staged bytes. Otherwise
// prints why and returns false.
bool unpack_range_check(const char* name, uint32_t out, uint32_t staged_at, uint32_t staged_len);
