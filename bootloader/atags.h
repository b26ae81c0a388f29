// The boot-tag list handed to the application in r2.
#pragma once

#include <cstdint>

#include "platform/handover.h"  // atag_list_addr: where the list lies, for r2

inline constexpr uint32_t ATAG_CORE = 0x54410001u;
inline constexpr uint32_t ATAG_MEM = 0x54410002u;
inline constexpr uint32_t ATAG_INITRD2 = 0x54420005u;
inline constexpr uint32_t ATAG_CMDLINE = 0x54410009u;
inline constexpr uint32_t ATAG_NONE = 0;

inline constexpr uint32_t ATAG_AREA_SIZE = 4096;
// Command lines of this many characters or more get no tag.
inline constexpr uint32_t ATAG_CMDLINE_LIMIT = 1024;

// Rebuilds the list: CORE, MEM, INITRD2 when both initrd values are set,
// CMDLINE for a non-empty text below the limit, NONE.
void setup_atags(const char* cmdline, uint32_t mem_size, uint32_t initrd_start, uint32_t initrd_size);
