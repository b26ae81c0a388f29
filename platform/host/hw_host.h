// Host backend of the hardware seam: every call goes to the simulated board,
// moves virtual time on and is a point where a pending interrupt is taken.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t mmio_read32(uint32_t addr);
uint16_t mmio_read16(uint32_t addr);
uint8_t mmio_read8(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t v);
void mmio_write16(uint32_t addr, uint16_t v);
void mmio_write8(uint32_t addr, uint8_t v);

// DRAM bytes [addr, addr + len); a range outside DRAM ends the run.
void* phys_ptr(uint32_t addr, size_t len);
// Physical address of firmware storage that devices reach (see dram_static).
uint32_t phys_addr_of(const void* p);
// Takes len bytes of this image's static DRAM area, for dram_static.
uint32_t host_static_area_alloc(size_t len, size_t align);
// Where this executable's static DRAM area lies, clear of the fixed areas
// and of the images that other stages load; its host reset code
// (startup/host/) defines it.
struct host_static_range {
    uint32_t base;
    uint32_t size;
};
host_static_range host_static_area();

// An interrupt point in a wait: the idle time up to the next change of a
// model (a timer interrupt, a byte on the console) passes at once.
void irq_point();

uint32_t cpu_get_cpsr();
void cpu_set_cpsr(uint32_t v);
uint32_t cpu_get_spsr();
void cpu_set_spsr(uint32_t v);
uint32_t cpu_read_id();
uint32_t cpu_read_cache_type();
uint32_t cpu_read_tcm_type();
uint32_t cpu_read_control();
void cpu_write_control(uint32_t v);
void cpu_write_ttbr(uint32_t v);
void cpu_write_dacr(uint32_t v);
void cpu_icache_invalidate_all();
void cpu_dcache_invalidate_all();
bool cpu_dcache_test_clean();
bool cpu_dcache_test_clean_invalidate();
void cpu_dline_clean(uint32_t addr);
void cpu_dline_clean_invalidate(uint32_t addr);
void cpu_dline_invalidate(uint32_t addr);
void cpu_iline_invalidate(uint32_t addr);
void cpu_iline_prefetch(uint32_t addr);
void cpu_drain_write_buffer();
void cpu_dtlb_invalidate_all();
uint32_t cpu_read_icache_lockdown();
void cpu_write_icache_lockdown(uint32_t v);
// A counted busy loop of the given number of rounds.
void cpu_spin(uint32_t rounds);
void cpu_nop();

// Calls loaded code at entry with r0-r2 zero: the board's stand-in for it
// runs and returns, or, without one, the run ends as at cpu_branch.
void cpu_call(uint32_t entry);

// Never-returning ends.
[[noreturn]] void cpu_branch(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2);
[[noreturn]] void cpu_halt(uint32_t code);
[[noreturn]] void cpu_breakpoint();
[[noreturn]] void cpu_trap();

// Storage that devices or other images reach by physical address (DMA
// descriptors and buffers, boot tags, page tables). On the board it is
// ordinary static storage; here it lives in the simulated DRAM.
template <class T, size_t Align = alignof(T)>
class dram_static {
public:
    T* get()
    {
        if (addr_ == 0)
            addr_ = host_static_area_alloc(sizeof(T), Align);
        return static_cast<T*>(phys_ptr(addr_, sizeof(T)));
    }
    uint32_t phys()
    {
        get();
        return addr_;
    }
    T* operator->() { return get(); }
    T& operator*() { return *get(); }

private:
    uint32_t addr_ = 0;
};
