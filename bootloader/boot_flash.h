// Booting the images that the programmer wrote into the flash partitions.
#pragma once

#include <cstdint>

#include "programmer/ptb.h"

// Media of load_partition; only the sector medium exists in this build.
inline constexpr uint32_t BOOT_MEDIUM_1 = 1;
inline constexpr uint32_t BOOT_MEDIUM_2 = 2;
inline constexpr uint32_t BOOT_MEDIUM_SM = 3;

// One listing line for a slot; nothing for an empty one.
void ptb_print_entry(const char* name, const ptb_part_entry* slot);
// The listing lines of all eight slots.
void ptb_print_entries(const ptb* rec);
// The version and date lines of the DSP package's code and memd sub-images.
void dsp_print_versions(const ptb* rec);

// Reads len bytes from the first sector of partition id to dest: the read's
// result, or -1.
int sm_load_partition(int id, uint32_t dest, uint32_t len);
// Loads the image of a slot to its load address, unpacking a gzip payload
// staged at the scratch area: 0 or the unpacked length, else -1, -2, -3 or
// the read's code.
int load_partition(uint32_t medium, int id, const ptb_part_entry* slot, bool verbose);

// Load DSP package, ramdisk, resource image and application, then hand over
// with the boot tags. Returns only when nothing was handed over.
int boot_rtos(const char* cmdline, bool verbose);
// The same for the PBA image, without boot tags; refused (-1) unless the
// boot configuration allows it.
int boot_pba(const char* cmdline, bool verbose);
int boot_pba_nocheck(const char* cmdline, bool verbose);

// The decompressor's 32 KiB work heap, shared with the network boot.
uint32_t boot_heap_start();
uint32_t boot_heap_end();
