// Unpacking of one gzip member that lies whole in DRAM.
#pragma once

#include <cstdint>

inline constexpr uint32_t GUNZIP_WINDOW_SIZE = 0x8000;
// The work heap that callers hand to gunzip_image.
inline constexpr uint32_t GUNZIP_HEAP_SIZE = 0x8000;

// Unpacks the member in [in_start, in_end) to [out, out_end), printing one
// dot per 32 KiB window, and checks it against the trailer. The inflater
// allocates only from [heap_start, heap_end). Returns the number of bytes
// written; any error halts the system with its message.
uint32_t gunzip_image(const char* name, uint32_t in_start, uint32_t in_end, uint32_t out, uint32_t out_end,
                      uint32_t heap_start, uint32_t heap_end);
