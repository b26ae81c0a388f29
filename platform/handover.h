// Hand-over to a loaded image: the one-way jump and the call that may return.
#pragma once

#include <cstdint>

#include "platform/machine_id.h"

extern "C" {
// Jumps to entry and never returns: caches cleaned and off, MMU and high
// vectors off, instruction cache on, SVC mode; r0 = 0, r1 = BOOT_MACHINE_ID,
// r2 = the ATAG list. The bootloader's copy masks IRQ and FIQ; the first
// stage's copy leaves the mask alone and sets no r2.
[[noreturn]] void jump_to_image(uint32_t entry);

// Address of the ATAG list for r2. The bootloader's ATAG module defines it;
// only the bootloader's hand-over calls it.
uint32_t atag_list_addr();

// Four no-operation instructions, then a call of entry with the return
// address in lr; no argument registers are set.
void image_call(uint32_t entry);
}

// The caller's interrupt masks and cache enables, as a call of loaded code
// found them.
struct call_state {
    uint32_t cpsr_masks;
    uint32_t cache_bits;
};

// Before a call of loaded code: caches cleaned and off, IRQ and FIQ masked,
// MMU and mode unchanged. Gives the state as it was, for call_return.
call_state call_prepare();
// After the called code returned: both caches cleaned and invalidated
// whatever it left in them, then switched as they were, then the interrupt
// masks as they were.
void call_return(const call_state& saved);

// Calls a loaded image like a function between call_prepare and
// call_return.
void call_loaded_image(uint32_t entry);
