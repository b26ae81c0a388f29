// Exception handlers, the halt path and the memory probes. The loop counts
// are shared with the assembly.
#pragma once

#include "platform/cpu_bits.h"  // KESTREL_U32

#define EXCEPTION_DELAY_ROUNDS KESTREL_U32(0x1000000)
#define LED_DELAY_ROUNDS KESTREL_U32(0x400000)

#if !defined(__ASSEMBLER__)
#include <cstdint>

namespace exception_code {
inline constexpr uint32_t undef = 3;
inline constexpr uint32_t swi = 4;
inline constexpr uint32_t prefetch_abort = 5;
inline constexpr uint32_t data_abort = 6;
inline constexpr uint32_t reserved = 7;
inline constexpr uint32_t fiq = 9;
}  // namespace exception_code

extern "C" {
void handle_undef();
void handle_swi();
void handle_prefetch_abort();
void handle_data_abort();
void handle_reserved();
void handle_fiq();

// Loops forever: a delay, then the blink code. Register-only.
[[noreturn]] void exception_halt(uint32_t code);
void exception_delay();

uint32_t mem_test_range(uint32_t addr, uint32_t len);
uint32_t mem_probe(uint32_t addr);
uint32_t mem_probe_nostack(uint32_t addr);
}

// What this executable's data-abort vector runs, or null where the vector
// stops at the fault. The host seam calls it on a failed translation; each
// executable defines it beside its interrupt table.
extern void (*const data_abort_handler)();
#endif
