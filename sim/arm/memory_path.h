// The CPU's way to the board's memory: DRAM through the CPU's caches (the
// board's data cache model when it is fitted, and the instruction cache),
// the I/O window and every other physical address through the board's bus,
// and the stuck DRAM bits applied to the CPU's reads. The caches see the
// CP15 cache and write-buffer operations (on_cache_op).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <unicorn/unicorn.h>

#include "sim/arm/cached_dram.h"
#include "sim/board.h"

namespace sim::arm {

class MemoryPath {
public:
    // Called around every access that leaves DRAM (bus cost, time,
    // interrupts); read returns the value read.
    struct BusPort {
        std::function<uint32_t(uint32_t addr, unsigned width)> read;
        std::function<void(uint32_t addr, unsigned width, uint32_t value)> write;
    };

    MemoryPath(uc_engine* uc, Board& board, BusPort port);
    ~MemoryPath();
    MemoryPath(const MemoryPath&) = delete;
    MemoryPath& operator=(const MemoryPath&) = delete;

    // Bits of mask in the DRAM word at phys read as in value, for the CPU
    // as for the models.
    void inject_stuck_bits(uint32_t phys, uint32_t mask, uint32_t value);

    // Reads a word of DRAM (0 elsewhere), as a table walk does.
    uint32_t read_phys(uint32_t phys);

    // DRAM's path through the caches.
    CachedDram* cached() { return cached_.get(); }
    // A CP15 register 7 operation (mcr or mrc p15, 0, Rd, c7, CRm, opc2),
    // just before the core runs it; value is Rd's (the line's address).
    struct CacheOp {
        uint32_t crm, opc2, value;
        bool read;
    };
    std::function<void(const CacheOp&)> on_cache_op;

private:
    static uint64_t on_read(uc_engine*, uint64_t offset, unsigned size, void* region);
    static void on_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* region);
    static void on_stuck_read(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self);

    struct Region {
        MemoryPath* path;
        uint32_t base;
    };

    uc_engine* uc_;
    Board& board_;
    BusPort port_;
    std::unique_ptr<CachedDram> cached_;
    std::vector<Region> regions_;
    struct Stuck {
        uint32_t mask, value;
        uc_hook hook;
    };
    std::map<uint32_t, Stuck> stuck_;  // by word address
};

}  // namespace sim::arm
