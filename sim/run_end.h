// How a run of firmware on the simulated board ended: a hand-over to another
// image, a halt loop, a breakpoint, an abort, a chip reset or a power cut.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// stopped: the sandbox ended the run from outside (its console input ended);
// power_cut: the board lost its power at a set instant.
enum class EndReason : uint8_t { handover, halt, breakpoint, trap, abort, reset, stopped, power_cut };

struct RunEnd {
    EndReason reason = EndReason::halt;
    uint32_t entry = 0;  // hand-over: where control goes
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    uint32_t cpsr = 0;     // at the end
    uint32_t control = 0;  // CP15 control register at the end
    uint32_t code = 0;     // halt code or faulting address
    uint32_t from = 0;     // hand-over on the emulated CPU: the code block that jumped
    std::string what;      // a few words for messages
    // The executable that ran last ("bst", "bld", "fwprog"), where a run
    // goes through several; empty otherwise.
    std::string image;
    // Virtual time at the end, from the board's power-on (the runs of one
    // power-on follow each other in time).
    uint64_t ns = 0;

    bool mmu_on() const { return control & 0x1; }
    bool dcache_on() const { return control & 0x4; }
    bool icache_on() const { return control & 0x1000; }
    bool high_vectors() const { return control & 0x2000; }
    uint32_t mode() const { return cpsr & 0x1f; }
    bool irq_masked() const { return cpsr & 0x80; }
    bool fiq_masked() const { return cpsr & 0x40; }
};

// Thrown by the host backend of the seam where the firmware never returns.
struct RunEnded {
    RunEnd end;
};

std::string describe(const RunEnd& end);

}  // namespace sim
