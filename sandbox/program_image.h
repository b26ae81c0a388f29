// The check of a file that `program` is asked to run: a programmer image as
// the image tool writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// What is wrong with data as a programmer image (its code, the trailer
// behind the code that names the image's length, the carried images, the
// table at the end that places them); empty when nothing is.
std::string programmer_image_fault(const std::vector<uint8_t>& data);

// The length of the programmer image that the avail bytes at data begin
// with (a trailer names it and nothing is wrong with it), or nothing.
std::optional<uint32_t> programmer_image_at(const uint8_t* data, size_t avail);

// What the programmer's result block (its 36 bytes in DRAM) says went
// wrong: the names of the images that failed, or that there is no block;
// empty when every image carried was programmed.
std::string programmer_result_fault(const uint8_t* block);

}  // namespace sandbox
