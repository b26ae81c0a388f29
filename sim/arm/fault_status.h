// The ARM926 MMU's view of an access: the walk of the first- and
// second-level tables, the domain check and the access permissions, giving
// the physical address or the data fault status that the core records.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::arm {

struct MmuState {
    uint32_t control;
    uint32_t ttbr;
    uint32_t dacr;
    bool privileged;
};

// Reads a word of physical memory for the walk.
using TableRead = std::function<uint32_t(uint32_t)>;

struct Translation {
    uint32_t status;  // fault status (bits 3:0, domain in 7:4); 0: allowed
    uint32_t pa;      // when allowed
    uint32_t cb = 0;  // the descriptor's C and B bits (bits 3 and 2), when allowed
};

Translation translate(const MmuState& mmu, uint32_t va, bool write, const TableRead& read);

}  // namespace sim::arm
