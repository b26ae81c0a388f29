/* Processor and register constants that assembly and C++ share: the CPSR
   modes and bits, the CP15 control and domain-access values, the cache line
   and the register bases that assembly reaches. The .S files use the macros;
   C++ uses the namespaced names defined from them, and the others as they
   are. */
#pragma once

/* A 32-bit unsigned constant: a plain number in assembly, unsigned in C++.
   Takes a literal. */
#if defined(__ASSEMBLER__)
#define KESTREL_U32(literal) literal
#else
#define KESTREL_U32(literal) literal##u
#endif

/* CPSR: the mode field, its seven modes, and the state and mask bits. */
#define CPSR_MODE_MASK KESTREL_U32(0x1f)
#define CPSR_MODE_USR KESTREL_U32(0x10)
#define CPSR_MODE_FIQ KESTREL_U32(0x11)
#define CPSR_MODE_IRQ KESTREL_U32(0x12)
#define CPSR_MODE_SVC KESTREL_U32(0x13)
#define CPSR_MODE_ABT KESTREL_U32(0x17)
#define CPSR_MODE_UND KESTREL_U32(0x1b)
#define CPSR_MODE_SYS KESTREL_U32(0x1f)
#define CPSR_T KESTREL_U32(0x20)
#define CPSR_F KESTREL_U32(0x40)
#define CPSR_I KESTREL_U32(0x80)

/* CP15 control register (c1). */
#define CP15_CTRL_MMU KESTREL_U32(0x1)
#define CP15_CTRL_ALIGN KESTREL_U32(0x2)
#define CP15_CTRL_DCACHE KESTREL_U32(0x4)
#define CP15_CTRL_WRITE_BUFFER KESTREL_U32(0x8)
#define CP15_CTRL_SYSTEM_PROTECT KESTREL_U32(0x100)
#define CP15_CTRL_ROM_PROTECT KESTREL_U32(0x200)
#define CP15_CTRL_ICACHE KESTREL_U32(0x1000)
#define CP15_CTRL_HIGH_VECTORS KESTREL_U32(0x2000)

/* CP15 domain access control register (c3): domain 0 as a client, the
   others without access. */
#define CP15_DACR_DOMAIN0_CLIENT KESTREL_U32(0x1)

/* Bytes in a cache line. */
#define CACHE_LINE KESTREL_U32(32)

/* Register bases. */
#define VIC_BASE KESTREL_U32(0x60003000)
#define RCT_BASE KESTREL_U32(0x70170000)

#if !defined(__ASSEMBLER__)
#include <cstdint>

namespace cpsr_bits {
inline constexpr uint32_t mode_mask = CPSR_MODE_MASK;
inline constexpr uint32_t mode_usr = CPSR_MODE_USR;
inline constexpr uint32_t mode_fiq = CPSR_MODE_FIQ;
inline constexpr uint32_t mode_irq = CPSR_MODE_IRQ;
inline constexpr uint32_t mode_svc = CPSR_MODE_SVC;
inline constexpr uint32_t mode_abt = CPSR_MODE_ABT;
inline constexpr uint32_t mode_und = CPSR_MODE_UND;
inline constexpr uint32_t mode_sys = CPSR_MODE_SYS;
inline constexpr uint32_t thumb = CPSR_T;
inline constexpr uint32_t fiq_mask = CPSR_F;
inline constexpr uint32_t irq_mask = CPSR_I;
}  // namespace cpsr_bits

namespace cp15_ctrl {
inline constexpr uint32_t mmu = CP15_CTRL_MMU;
inline constexpr uint32_t align = CP15_CTRL_ALIGN;
inline constexpr uint32_t dcache = CP15_CTRL_DCACHE;
inline constexpr uint32_t write_buffer = CP15_CTRL_WRITE_BUFFER;
inline constexpr uint32_t system_protect = CP15_CTRL_SYSTEM_PROTECT;
inline constexpr uint32_t rom_protect = CP15_CTRL_ROM_PROTECT;
inline constexpr uint32_t icache = CP15_CTRL_ICACHE;
inline constexpr uint32_t high_vectors = CP15_CTRL_HIGH_VECTORS;
}  // namespace cp15_ctrl

namespace cp15_dacr {
inline constexpr uint32_t domain0_client = CP15_DACR_DOMAIN0_CLIENT;
}  // namespace cp15_dacr
#endif
