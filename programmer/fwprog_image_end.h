// Where the programmer's loaded image ends: its fw_header lies just before.
#pragma once

#include <cstdint>

// The physical address of the byte after the loaded image, or 0 when the
// image carries no table.
uint32_t fwprog_loaded_image_end();
