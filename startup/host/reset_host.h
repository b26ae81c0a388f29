// Steps that the host versions of the reset code share.
#pragma once

#include <cstdint>

#include "platform/hw.h"

// Reads the ID, cache type and TCM type registers, as the reset code does.
inline void read_id_registers()
{
    cpu_read_id();
    cpu_read_cache_type();
    cpu_read_tcm_type();
}

// Switches to each mode in turn, copying the CPSR into its saved status
// register; the last mode stays.
inline void enter_modes(const uint32_t* modes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        uint32_t cpsr = (cpu_get_cpsr() & ~cpsr_bits::mode_mask) | modes[i];
        cpu_set_cpsr(cpsr);
        if (modes[i] != cpsr_bits::mode_sys)
            cpu_set_spsr(cpsr);
    }
}
