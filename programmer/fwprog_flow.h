// Steps that the programmer's main flow and the programming of a firmware
// container share.
#pragma once

#include <cstdint>

#include "formats/fw_header.h"

// Writes the first-stage image as the boot straps allow: to the SPI flash
// (header printed first), or as the sector-media boot header.
// check_boot_header: a failing boot-header lookup ends the medium route.
int fwprog_write_bst(uint32_t boot_config, const uint8_t* image, uint32_t len, bool check_boot_header);

// "------ Report ------" and a line per present image.
void fwprog_print_report(const uint32_t words[FWPROG_REPORT_WORDS]);
