#include "platform/start.h"

// Placeholder until the bootloader's main flow exists: returns at once.
void bld_main() {}
