// The CRC-32 of Ethernet, zlib and gzip (reflected, polynomial 0xedb88320),
// for models and peers that check or make one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

inline uint32_t crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

}  // namespace sim
