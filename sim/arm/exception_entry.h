// How the ARM926 enters an exception: the mode, the vector, the banked link
// register's offset from the instruction and the masks it sets.
#pragma once

#include <cstdint>

namespace sim::arm {

enum class Exception : uint8_t { undefined, swi, prefetch_abort, data_abort, irq, fiq };

namespace mode {
constexpr uint32_t kUser = 0x10;
constexpr uint32_t kFiq = 0x11;
constexpr uint32_t kIrq = 0x12;
constexpr uint32_t kSvc = 0x13;
constexpr uint32_t kAbort = 0x17;
constexpr uint32_t kUndefined = 0x1b;
constexpr uint32_t kSystem = 0x1f;
}  // namespace mode

namespace psr {
constexpr uint32_t kModeMask = 0x1f;
constexpr uint32_t kThumb = 0x20;
constexpr uint32_t kFiqMask = 0x40;
constexpr uint32_t kIrqMask = 0x80;
}  // namespace psr

constexpr uint32_t kHighVectorBase = 0xffff0000u;

struct ExceptionEntry {
    uint32_t cpsr;    // the new CPSR; the old one goes to the mode's SPSR
    uint32_t lr;      // the banked link register
    uint32_t vector;  // where execution goes on
};

// addr: the instruction that caused the exception, or for an interrupt the
// next instruction to run. high_vectors: CP15 control bit 13.
constexpr ExceptionEntry exception_entry(Exception e, uint32_t cpsr, uint32_t addr, bool high_vectors)
{
    uint32_t m = 0, vector = 0, lr_offset = 4, mask = psr::kIrqMask;
    switch (e) {
    case Exception::undefined: m = mode::kUndefined, vector = 0x04; break;
    case Exception::swi: m = mode::kSvc, vector = 0x08; break;
    case Exception::prefetch_abort: m = mode::kAbort, vector = 0x0c; break;
    case Exception::data_abort: m = mode::kAbort, vector = 0x10, lr_offset = 8; break;
    case Exception::irq: m = mode::kIrq, vector = 0x18; break;
    case Exception::fiq: m = mode::kFiq, vector = 0x1c, mask |= psr::kFiqMask; break;
    }
    uint32_t new_cpsr = (cpsr & ~(psr::kModeMask | psr::kThumb)) | m | mask;
    return {new_cpsr, addr + lr_offset, (high_vectors ? kHighVectorBase : 0) + vector};
}

}  // namespace sim::arm
