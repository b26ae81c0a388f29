// How the ARM926 enters an exception: the mode, the vector, the banked link
// register's offset from the instruction and the masks it sets.
#pragma once

#include <cstdint>

#include "sim/cpu.h"

namespace sim::arm {

enum class Exception : uint8_t { undefined, swi, prefetch_abort, data_abort, irq, fiq };

constexpr uint32_t kHighVectorBase = 0xffff0000u;

struct ExceptionEntry {
    uint32_t cpsr;    // the new CPSR; the old one goes to the mode's SPSR
    uint32_t lr;      // the banked link register
    uint32_t vector;  // where execution goes on
};

// addr: the instruction that caused the exception, or for an interrupt the
// next instruction to run. high_vectors: CP15 control bit 13.
constexpr ExceptionEntry exception_entry(Exception e, uint32_t psr, uint32_t addr, bool high_vectors)
{
    uint32_t m = 0, vector = 0, lr_offset = 4, mask = cpsr::kIrqMask;
    switch (e) {
    case Exception::undefined: m = cpsr::kModeUndefined, vector = 0x04; break;
    case Exception::swi: m = cpsr::kModeSvc, vector = 0x08; break;
    case Exception::prefetch_abort: m = cpsr::kModeAbort, vector = 0x0c; break;
    case Exception::data_abort: m = cpsr::kModeAbort, vector = 0x10, lr_offset = 8; break;
    case Exception::irq: m = cpsr::kModeIrq, vector = 0x18; break;
    case Exception::fiq: m = cpsr::kModeFiq, vector = 0x1c, mask |= cpsr::kFiqMask; break;
    }
    // From Thumb code the undefined instruction's and the SWI's return
    // address is the next halfword.
    if ((psr & cpsr::kThumb) && (e == Exception::undefined || e == Exception::swi))
        lr_offset = 2;
    uint32_t new_cpsr = (psr & ~(cpsr::kModeMask | cpsr::kThumb)) | m | mask;
    return {new_cpsr, addr + lr_offset, (high_vectors ? kHighVectorBase : 0) + vector};
}

}  // namespace sim::arm
