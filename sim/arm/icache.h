// The ARM926's instruction cache as the emulator needs it: which lines it
// holds (virtually indexed and tagged), filled on a fetch that misses and
// emptied by the CP15 invalidates. The bytes of a held line are the ones
// that the emulator's view of DRAM keeps for it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/dcache.h"

namespace sim::arm {

class InstructionCache {
public:
    explicit InstructionCache(const CacheGeometry& geometry);

    // True when the line of va is held; else it is filled (a victim of its
    // set chosen round-robin) and false is returned.
    bool fetch(uint32_t va);
    void invalidate_all();
    void invalidate_line(uint32_t va);
    // Invalidates by set/way index (way in the top bits, set from bit 5 up).
    void invalidate_index(uint32_t index);

    const CacheGeometry& geometry() const { return geo_; }
    uint32_t line_of(uint32_t va) const { return va & ~(geo_.line_bytes - 1); }

private:
    static constexpr uint32_t kEmpty = 1;  // never a line address
    uint32_t set_of(uint32_t va) const { return (va / geo_.line_bytes) % geo_.sets; }

    CacheGeometry geo_;
    uint32_t way_shift_;
    std::vector<uint32_t> tags_;      // line address by set and way, or kEmpty
    std::vector<uint32_t> next_way_;  // round-robin counter per set
};

}  // namespace sim::arm
