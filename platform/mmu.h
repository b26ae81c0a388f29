// MMU, caches and instruction-cache locking.
#pragma once

#include <cstdint>

#include "platform/cpu_bits.h"  // CACHE_LINE

inline constexpr uint32_t DMA_WHOLE_CACHE_LEN = 0x10000;

// A record that a DMA master writes, on a cache line of its own: cleaning
// its neighbour's line never writes back a stale copy of it.
template <class T>
struct alignas(CACHE_LINE) cache_line_of : T {};

// Page-table entries of the flat map.
inline constexpr uint32_t MMU_SECTION_IO = 0xc12;    // read/write, uncached
inline constexpr uint32_t MMU_SECTION_DRAM = 0xc1e;  // read/write, write-back
inline constexpr uint32_t MMU_COARSE = 0x11;
inline constexpr uint32_t MMU_PAGE_VECTORS = 0xc000000eu;
inline constexpr uint32_t MMU_PAGE_ZERO = 0x00000002u;

// The flat map's tables: the first level, then one second-level table.
inline constexpr uint32_t MMU_L1_ENTRIES = 4096;
inline constexpr uint32_t MMU_L2_ENTRIES = 256;
inline constexpr uint32_t MMU_TABLES_SIZE = (MMU_L1_ENTRIES + MMU_L2_ENTRIES) * 4;

// Where this executable keeps its first-level table (the second level
// follows 16 KiB after it); each executable's mmu_tables_<executable>.cpp
// says.
uint32_t mmu_table_base();

extern "C" void mmu_init();
void icache_enable();
extern "C" void icache_disable();
extern "C" void dcache_enable();
extern "C" void dcache_disable();
void icache_invalidate();
void dcache_invalidate();
void dcache_clean();
void dcache_clean_invalidate();
// Cleans and invalidates the data cache, drains the write buffer and
// invalidates the instruction cache, touching no memory itself: a caller that
// wants the caches off and empty switches the data cache off first, with IRQ
// masked, and calls this right after.
extern "C" void cache_flush_all();
void drain_write_buffer();
void icache_set_lockdown(uint32_t v);

void dma_clean_range(uint32_t addr, uint32_t len);
void dma_flush_range(uint32_t addr, uint32_t len);
void cache_flush_range(uint32_t addr, uint32_t len);
void dcache_clean_range(uint32_t addr, uint32_t len);
void dcache_clean_invalidate_range(uint32_t addr, uint32_t len);
void icache_invalidate_range(uint32_t addr, uint32_t len);
void dcache_invalidate_range(uint32_t addr, uint32_t len);
void dcache_invalidate_range_aligned(uint32_t addr, uint32_t len);
void cache_invalidate_range(uint32_t addr, uint32_t len);
void drain_write_buffer_at(uint32_t addr);

int32_t icache_lock_range(uint32_t addr, uint32_t len);
