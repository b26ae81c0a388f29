// Calls of loaded code from the shell.
#pragma once

#include <cstdint>

// Stops the Ethernet DMA, so that no frame the MAC receives lands under the
// called code, then calls entry like a function (call_loaded_image). Code
// that returns finds the network running again.
void start_loaded_code(uint32_t entry);
