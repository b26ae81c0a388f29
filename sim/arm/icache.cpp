/*
 * Tracks hits and misses by tags alone: fetch records a line on a miss, and the invalidates empty
 * tags but leave the round-robin counters where they stand.
 */
#include "sim/arm/icache.h"

#include <algorithm>

namespace sim::arm {

InstructionCache::InstructionCache(const CacheGeometry& geometry)
    : geo_(geometry), way_shift_(32), tags_(geometry.ways * geometry.sets, kEmpty), next_way_(geometry.sets, 0)
{
    // Four ways give 30, so the way number sits in bits 31:30; one way leaves 32.
    while ((1u << (32 - way_shift_)) < geo_.ways)
        --way_shift_;
}

bool InstructionCache::fetch(uint32_t va)
{
    uint32_t line = line_of(va);
    uint32_t s = set_of(va);
    uint32_t* set = &tags_[s * geo_.ways];
    for (uint32_t w = 0; w < geo_.ways; ++w)
        if (set[w] == line)
            return true;
    // The counter alone picks the victim, even when another way of the set is empty.
    uint32_t& next = next_way_[s];
    set[next] = line;
    next = (next + 1) % geo_.ways;
    return false;
}

void InstructionCache::invalidate_all()
{
    std::fill(tags_.begin(), tags_.end(), kEmpty);
}

void InstructionCache::invalidate_line(uint32_t va)
{
    uint32_t line = line_of(va);
    uint32_t* set = &tags_[set_of(va) * geo_.ways];
    std::replace(set, set + geo_.ways, line, kEmpty);
}

void InstructionCache::invalidate_index(uint32_t index)
{
    // Shifting a 32-bit value by 32 is undefined, so a one-way cache takes way 0.
    uint32_t way = way_shift_ >= 32 ? 0 : index >> way_shift_;
    uint32_t s = (index / geo_.line_bytes) % geo_.sets;
    if (way < geo_.ways)
        tags_[s * geo_.ways + way] = kEmpty;
}

}  // namespace sim::arm
