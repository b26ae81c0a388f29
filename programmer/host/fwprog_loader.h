// Host hook of the programmer: the runner that loads the image says where it
// ends, as the trailer of the image does on the board.
#pragma once

#include <cstdint>

void host_fwprog_set_loaded_image_end(uint32_t end);
