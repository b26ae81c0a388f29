// The first-stage boot: loads the bootloader named by the partition table's
// bld slot from the SPI flash and hands over to it.
#pragma once

#include <cstdint>

#include "programmer/ptb.h"
#include "formats/partitions.h"

inline constexpr uint32_t BST_LAYOUT_IDS = 9;

// The first stage's own fixed extents of partitions 0-8, in sectors.
extern part_extent bst_layout[BST_LAYOUT_IDS];

extern "C" {
// Entry at the load address; never returns.
[[noreturn]] void bst_start();
[[noreturn]] void bst_main();
}

// Returns only on failure (-1) or when the bld slot loads nowhere (the
// load's result).
int bst_boot();
// Reads the 2048-byte table into rec: the read's result, or -1.
int bst_ptb_read(ptb* rec);
// 0, or -1 (unknown id or damaged slot), -2 (empty), -3 (no-load flag).
int bst_part_check(int id, const ptb_part_entry* slot);
// Copies the slot's image from partition id to its load address: the last
// read's result, or -1.
int bst_part_load(int id, const ptb_part_entry* slot);
