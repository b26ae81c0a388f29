// Support of the tests that start the ARM runner on a board directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sim::arm::testing {

// The n bytes of a file from offset (fewer at the file's end).
inline std::vector<uint8_t> slurp(const std::filesystem::path& p, size_t offset = 0, size_t n = SIZE_MAX)
{
    std::ifstream in(p, std::ios::binary);
    in.seekg(0, std::ios::end);
    size_t size = in ? size_t(in.tellg()) : 0;
    std::vector<uint8_t> b(offset < size ? std::min(n, size - offset) : 0);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

}  // namespace sim::arm::testing
