// Test support: deterministic, incompressible bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::testing {

inline std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat soon; bit 0 merely
        // alternates.
        b[i] = uint8_t(seed >> 24);
    }
    return b;
}

}  // namespace sim::testing
