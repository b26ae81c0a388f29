// Checks and prints the header in front of a partition image.
#pragma once

#include <cstdint>

#include "formats/part_image.h"

// The reason line that follows a boot's damaged-slot line for a slot whose
// img_len runs past its partition.
inline constexpr char PART_LONGER_THAN_PARTITION[] = "image longer than its partition\r\n";

// True when the len bytes at image hold a whole header and the img_len
// payload bytes behind it.
bool part_image_fits(const uint8_t* image, uint32_t len);
// The line that names a failed part_image_fits.
inline constexpr char PART_IMG_LEN_PAST_IMAGE[] = "img_len is longer than the image!\r\n";
// Checks the header of the len-byte image and the CRC of its payload: 0, or
// FWPROG_ERR_LENGTH, _MAGIC, _VERSION, _DATE, _CRC after its message.
int fwprog_check_image(const uint8_t* image, uint32_t len);
// Prints the header's seven fields, one per line; nothing when len is
// shorter than a header.
void fwprog_print_header(const uint8_t* image, uint32_t len);
