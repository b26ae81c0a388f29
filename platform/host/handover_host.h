// The steps of the host hand-over that the executables' copies share,
// through the seam as the assembly does them.
#pragma once

#include <cstdint>

#include "platform/handover.h"
#include "platform/hw.h"
#include "platform/mmu.h"

// With IRQ masked: the data cache off, then cleaned and invalidated, then
// the instruction cache off.
inline void handover_caches_off()
{
    dcache_disable();
    cache_flush_all();
    icache_disable();
}

// MMU and high vectors off, instruction cache on, SVC mode, then the branch
// with r0 = 0, r1 = BOOT_MACHINE_ID and r2; the run ends there.
[[noreturn]] inline void handover_enter(uint32_t entry, uint32_t r2)
{
    cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~(cp15_ctrl::high_vectors | cp15_ctrl::mmu));
    cpu_set_cpsr((cpu_get_cpsr() & ~cpsr_bits::mode_mask) | cpsr_bits::mode_svc);
    cpu_branch(entry, 0, BOOT_MACHINE_ID, r2);
}
