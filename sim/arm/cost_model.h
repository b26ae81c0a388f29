// What the emulated ARM926 charges for its time, in core cycles.
//
// The base: one cycle an instruction, the ARM926EJ-S's single-issue rate
// for code that hits in both caches (its technical reference gives most
// data-processing instructions, and loads and stores that hit, one cycle;
// multi-cycle forms and interlocks are not modelled).
//
// The memory behind the caches is the board's SDRAM on the AHB, which the
// clock controller runs at the bus clock (BoardConfig::bus_clock_hz, 108
// MHz against a 216 MHz core by default). Its figures, in bus cycles:
//   - a single (non-sequential) read: kDramReadBusCycles, the SDRAM
//     controller's row activation and CAS latency of three cycles each plus
//     the AHB's address and data phases;
//   - a burst of the seven further words of a line: one bus cycle each;
//   - a single write: kDramWriteBusCycles (no CAS latency to wait for).
// From these:
//   - a fetch that hits in the I-cache, or a load that hits in the D-cache:
//     no extra cycle;
//   - a line fill on a miss (I or D): the core waits for the whole burst,
//     a single read plus seven beats (the ARM926 refills critical word
//     first, but a straight-line instruction stream consumes the line);
//   - a fetch with the I-cache off or from an uncacheable address: every
//     instruction is a single read of the bus;
//   - a load from uncacheable DRAM: a single read;
//   - a store to bufferable DRAM: no extra cycle while the write buffer
//     (16 words) has room, else the wait for its oldest entry to drain, a
//     single write; a store to strongly-ordered DRAM (C and B clear, or the
//     MMU off): the core waits for the write;
//   - a device register access: BoardConfig::access_ns, charged by the
//     emulator's bus path.
// A bus cycle is rounded up to whole core cycles.
#pragma once

#include <cstdint>

namespace sim::arm {

constexpr uint32_t kDramReadBusCycles = 8;
constexpr uint32_t kDramWriteBusCycles = 5;
constexpr uint32_t kLineBeats = 8;  // 32-byte lines of 32-bit words

struct CoreCosts {
    uint32_t line_fill = 0;       // a line fill on a miss
    uint32_t uncached_fetch = 0;  // extra for each instruction fetched from the bus
    uint32_t uncached_read = 0;
    uint32_t uncached_write = 0;  // a strongly-ordered store, or a drain of a full write buffer

    CoreCosts() = default;
    CoreCosts(uint32_t core_hz, uint32_t bus_hz)
    {
        auto core_cycles = [&](uint64_t bus_cycles) {
            return uint32_t((bus_cycles * core_hz + bus_hz - 1) / bus_hz);
        };
        line_fill = core_cycles(kDramReadBusCycles + kLineBeats - 1);
        uncached_read = core_cycles(kDramReadBusCycles);
        uncached_fetch = uncached_read > 1 ? uncached_read - 1 : 0;
        uncached_write = core_cycles(kDramWriteBusCycles);
    }
};

}  // namespace sim::arm
