// ARM926EJ-S backend of the hardware seam: single volatile accesses and CP15
// instructions.
#pragma once

#include <cstddef>
#include <cstdint>

// The volatile access keeps the compiler from dropping, merging or caching it, so polling a
// register reads it afresh on each call. The address must be aligned to the access width.
inline uint32_t mmio_read32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
inline uint16_t mmio_read16(uint32_t addr) { return *reinterpret_cast<volatile uint16_t*>(addr); }
inline uint8_t mmio_read8(uint32_t addr) { return *reinterpret_cast<volatile uint8_t*>(addr); }
inline void mmio_write32(uint32_t addr, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(addr) = v; }
inline void mmio_write16(uint32_t addr, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(addr) = v; }
inline void mmio_write8(uint32_t addr, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(addr) = v; }

// The address becomes the pointer unchanged and the size is ignored, so nothing is bounds-checked.
// With the MMU on, it reaches that physical address only where the mapping is one to one.
inline void* phys_ptr(uint32_t addr, size_t) { return reinterpret_cast<void*>(addr); }
inline uint32_t phys_addr_of(const void* p) { return reinterpret_cast<uint32_t>(p); }

// Memory written by interrupt handlers is re-read after this point.
inline void irq_point() { asm volatile("" ::: "memory"); }

inline uint32_t cpu_get_cpsr()
{
    uint32_t v;
    asm volatile("mrs %0, cpsr" : "=r"(v));
    return v;
}
// The cpsr_c field covers bits 0 to 7, the mode, T, F and I, and leaves the condition flags alone.
// The memory clobber keeps the compiler from moving memory accesses across a mask change.
inline void cpu_set_cpsr(uint32_t v) { asm volatile("msr cpsr_c, %0" ::"r"(v) : "memory"); }
inline uint32_t cpu_get_spsr()
{
    uint32_t v;
    asm volatile("mrs %0, spsr" : "=r"(v));
    return v;
}
// Writes all four fields, flags included. User and system mode have no SPSR, so the caller must be
// in an exception mode.
inline void cpu_set_spsr(uint32_t v) { asm volatile("msr spsr_cxsf, %0" ::"r"(v)); }

// Coprocessor operands are encoded in the instruction, so they are pasted in as text: (1, 0, name)
// becomes mrc p15, 0, v, c0, c0, 1.
#define KESTREL_MRC(op2, crm, name)                                       \
    inline uint32_t name()                                                \
    {                                                                     \
        uint32_t v;                                                       \
        asm volatile("mrc p15, 0, %0, c" #crm ", c0, " #op2 : "=r"(v)); \
        return v;                                                         \
    }
KESTREL_MRC(0, 0, cpu_read_id)
KESTREL_MRC(1, 0, cpu_read_cache_type)
KESTREL_MRC(2, 0, cpu_read_tcm_type)
#undef KESTREL_MRC

inline uint32_t cpu_read_control()
{
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
    return v;
}
// Replaces the whole register, so start from cpu_read_control() and change single bits.
inline void cpu_write_control(uint32_t v) { asm volatile("mcr p15, 0, %0, c1, c0, 0" ::"r"(v) : "memory"); }
inline void cpu_write_ttbr(uint32_t v) { asm volatile("mcr p15, 0, %0, c2, c0, 0" ::"r"(v) : "memory"); }
inline void cpu_write_dacr(uint32_t v) { asm volatile("mcr p15, 0, %0, c3, c0, 0" ::"r"(v) : "memory"); }
inline void cpu_icache_invalidate_all() { asm volatile("mcr p15, 0, %0, c7, c5, 0" ::"r"(0) : "memory"); }
// Drops lines without writing them back, so data still dirty in the cache is lost.
inline void cpu_dcache_invalidate_all() { asm volatile("mcr p15, 0, %0, c7, c6, 0" ::"r"(0) : "memory"); }
// Test-and-clean sets the Z flag when no dirty line is left.
inline bool cpu_dcache_test_clean()
{
    uint32_t flags;
    // With r15 as the destination, mrc puts the result's top bits in the condition flags. The mrs
    // shares the asm statement so that no compiler-placed instruction can change the flags in
    // between.
    asm volatile("mrc p15, 0, r15, c7, c10, 3\n\tmrs %0, cpsr" : "=r"(flags)::"memory", "cc");
    return flags & (1u << 30);
}
// Works in steps like cpu_dcache_test_clean(): repeat until it returns true, at which point the
// clean cache has also been invalidated.
inline bool cpu_dcache_test_clean_invalidate()
{
    uint32_t flags;
    asm volatile("mrc p15, 0, r15, c7, c14, 3\n\tmrs %0, cpsr" : "=r"(flags)::"memory", "cc");
    return flags & (1u << 30);
}
inline void cpu_dline_clean(uint32_t a) { asm volatile("mcr p15, 0, %0, c7, c10, 1" ::"r"(a) : "memory"); }
inline void cpu_dline_clean_invalidate(uint32_t a) { asm volatile("mcr p15, 0, %0, c7, c14, 1" ::"r"(a) : "memory"); }
// Discards the whole 32-byte line, so a buffer that does not start and end on line boundaries can
// lose its neighbours' unwritten data.
inline void cpu_dline_invalidate(uint32_t a) { asm volatile("mcr p15, 0, %0, c7, c6, 1" ::"r"(a) : "memory"); }
inline void cpu_iline_invalidate(uint32_t a) { asm volatile("mcr p15, 0, %0, c7, c5, 1" ::"r"(a) : "memory"); }
inline void cpu_iline_prefetch(uint32_t a) { asm volatile("mcr p15, 0, %0, c7, c13, 1" ::"r"(a) : "memory"); }
inline void cpu_drain_write_buffer() { asm volatile("mcr p15, 0, %0, c7, c10, 4" ::"r"(0) : "memory"); }
inline void cpu_dtlb_invalidate_all() { asm volatile("mcr p15, 0, %0, c8, c6, 0" ::"r"(0) : "memory"); }
inline uint32_t cpu_read_icache_lockdown()
{
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c9, c0, 1" : "=r"(v));
    return v;
}
inline void cpu_write_icache_lockdown(uint32_t v) { asm volatile("mcr p15, 0, %0, c9, c0, 1" ::"r"(v) : "memory"); }

inline void cpu_spin(uint32_t rounds)
{
    // bhi loops while the subtraction neither borrows nor reaches zero: 3 runs three rounds (2, 1,
    // 0), and 0 borrows at once and stops after one.
    asm volatile("1: subs %0, %0, #1\n\tbhi 1b" : "+r"(rounds)::"cc");
}
inline void cpu_nop() { asm volatile("nop"); }

[[noreturn]] inline void cpu_branch(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2)
{
    register uint32_t a0 asm("r0") = r0;
    register uint32_t a1 asm("r1") = r1;
    register uint32_t a2 asm("r2") = r2;
    // The pinned variables are sure to sit in r0 to r2 only at this asm, so no call may come
    // between. Bit 0 of entry selects Thumb state, and lr is not set.
    asm volatile("bx %3" ::"r"(a0), "r"(a1), "r"(a2), "r"(entry) : "memory");
    __builtin_unreachable();
}
[[noreturn]] inline void cpu_halt(uint32_t)
{
    for (;;)
        asm volatile("");
}
[[noreturn]] inline void cpu_breakpoint()
{
    for (;;)
        asm volatile("bkpt 0");
}
[[noreturn]] inline void cpu_trap()
{
    for (;;)
        asm volatile("");
}

// Storage that devices or other images reach by physical address. On the
// board it is ordinary static storage at its link address.
template <class T, size_t Align = alignof(T)>
class dram_static {
public:
    T* get() { return &obj_; }
    uint32_t phys() { return reinterpret_cast<uint32_t>(&obj_); }
    T* operator->() { return &obj_; }
    T& operator*() { return obj_; }

private:
    // Align can raise T's alignment but not lower it. The class size is rounded up to it as well:
    // a 40-byte T with Align 32 takes 64 bytes.
    alignas(Align) T obj_;
};
