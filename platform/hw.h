// The hardware seam: the only way firmware code reaches registers, DRAM by
// physical address and processor state. The ARM backend is a volatile access
// or a CP15 instruction; the host backend drives the simulated board.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cpsr_bits {
inline constexpr uint32_t mode_mask = 0x1f;
inline constexpr uint32_t fiq_mask = 0x40;
inline constexpr uint32_t irq_mask = 0x80;
inline constexpr uint32_t mode_fiq = 0x11;
inline constexpr uint32_t mode_irq = 0x12;
inline constexpr uint32_t mode_svc = 0x13;
inline constexpr uint32_t mode_abt = 0x17;
inline constexpr uint32_t mode_und = 0x1b;
inline constexpr uint32_t mode_sys = 0x1f;
}  // namespace cpsr_bits

namespace cp15_ctrl {
inline constexpr uint32_t mmu = 0x1;
inline constexpr uint32_t dcache = 0x4;
inline constexpr uint32_t write_buffer = 0x8;
inline constexpr uint32_t system_protect = 0x100;
inline constexpr uint32_t rom_protect = 0x200;
inline constexpr uint32_t icache = 0x1000;
inline constexpr uint32_t high_vectors = 0x2000;
}  // namespace cp15_ctrl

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
