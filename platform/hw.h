// The hardware seam: the only way firmware code reaches registers, DRAM by
// physical address and processor state. The ARM backend is a volatile access
// or a CP15 instruction; the host backend drives the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu_bits.h"

#if defined(__arm__)
#include "platform/arm/hw_arm.h"
#else
#include "platform/host/hw_host.h"
#endif

// Typed view of DRAM at a physical address.
template <class T>
inline T* phys_as(uint32_t addr)
{
    return static_cast<T*>(phys_ptr(addr, sizeof(T)));
}

inline uint8_t* phys_bytes(uint32_t addr, size_t len)
{
    return static_cast<uint8_t*>(phys_ptr(addr, len));
}
