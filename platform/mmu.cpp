// Flat page tables and cache maintenance.
#include "platform/mmu.h"

#include "platform/hw.h"
#include "platform/memory_map.h"

namespace {

constexpr uint32_t kL1Entries = MMU_L1_ENTRIES;
constexpr uint32_t kL1Size = kL1Entries * 4;
constexpr uint32_t kL2Entries = MMU_L2_ENTRIES;

void control_set(uint32_t bits)
{
    cpu_write_control(cpu_read_control() | bits);
}

void control_clear(uint32_t bits)
{
    cpu_write_control(cpu_read_control() & ~bits);
}

// The index is the top 12 bits of the virtual address, and each section maps to itself: 0xc00
// gives 0xc0000000, and 0xc7f ends just below DRAM_END. Addresses outside the chosen ranges get 0,
// which faults.
uint32_t l1_entry(uint32_t index, uint32_t l2_base)
{
    if (index >= 0x600 && index <= 0x7ff)
        return (index << 20) | MMU_SECTION_IO;
    if (index >= 0xc00 && index <= 0xc7f)
        return (index << 20) | MMU_SECTION_DRAM;
    if (index == 0xfff)
        return l2_base | MMU_COARSE;
    return 0;
}

// Index n stands for the 4 KiB page at 0xfff00000 + n * 0x1000, so 0xf0 is the high vector page at
// 0xffff0000.
uint32_t l2_entry(uint32_t index)
{
    if (index == 0xf0)
        return MMU_PAGE_VECTORS;
    if (index >= 0xf1 && index <= 0xfe)
        return MMU_PAGE_ZERO;
    return 0;
}

// Lines from addr rounded down to addr + len rounded up; at least one.
template <class Op>
void each_line_outwards(uint32_t addr, uint32_t len, Op op)
{
    uint32_t line = addr & ~(CACHE_LINE - 1);
    uint32_t end = addr + len;
    do {
        op(line);
        line += CACHE_LINE;
    } while (line < end);
}

// Lines of an aligned range; a misaligned one never returns.
template <class Op>
void each_line_aligned(uint32_t addr, uint32_t len, Op op)
{
    // Invalidating discards data, so a partly covered line would lose its neighbour's bytes. An
    // aligned range of length 0 does nothing.
    if ((addr | len) & (CACHE_LINE - 1))
        cpu_trap();
    for (uint32_t off = 0; off < len; off += CACHE_LINE)
        op(addr + off);
}

}  // namespace

void mmu_init()
{
    control_set(cp15_ctrl::high_vectors);

    uint32_t l1 = mmu_table_base();
    uint32_t l2 = l1 + kL1Size;
    uint32_t* first = static_cast<uint32_t*>(phys_ptr(l1, kL1Size));
    for (uint32_t i = 0; i < kL1Entries; ++i)
        first[i] = l1_entry(i, l2);
    // Entry 0xff (the page at 0xfffff000) is unused; it is written as a fault.
    uint32_t* second = static_cast<uint32_t*>(phys_ptr(l2, kL2Entries * 4));
    for (uint32_t i = 0; i < kL2Entries; ++i)
        second[i] = l2_entry(i);

    // The MMU stays off while table base, TLB and domains change, and goes on last.
    control_clear(cp15_ctrl::mmu);
    cpu_write_ttbr(l1);
    // Drops dirty lines without writing them back, so the data cache must hold nothing still
    // needed on entry.
    cpu_dcache_invalidate_all();
    cpu_dtlb_invalidate_all();
    cpu_write_dacr(cp15_dacr::domain0_client);
    cpu_write_control((cpu_read_control() & ~cp15_ctrl::system_protect) | cp15_ctrl::rom_protect);
    control_set(cp15_ctrl::mmu);
}

void icache_enable() { control_set(cp15_ctrl::icache); }
void icache_disable() { control_clear(cp15_ctrl::icache); }
void dcache_enable() { control_set(cp15_ctrl::dcache | cp15_ctrl::write_buffer); }
void dcache_disable() { control_clear(cp15_ctrl::dcache | cp15_ctrl::write_buffer); }
void icache_invalidate() { cpu_icache_invalidate_all(); }
void dcache_invalidate() { cpu_dcache_invalidate_all(); }

namespace {

// The test-and-clean loops; what they write back may still wait in the
// write buffer.
void clean_all_lines()
{
    // Each call deals with some dirty data and returns true once none is left, so the loop body is
    // empty.
    while (!cpu_dcache_test_clean()) {
    }
}

void clean_invalidate_all_lines()
{
    while (!cpu_dcache_test_clean_invalidate()) {
    }
}

}  // namespace

void dcache_clean()
{
    clean_all_lines();
    cpu_drain_write_buffer();
}

void dcache_clean_invalidate()
{
    clean_invalidate_all_lines();
    cpu_drain_write_buffer();
}

void drain_write_buffer() { cpu_drain_write_buffer(); }

void icache_set_lockdown(uint32_t v)
{
    cpu_write_icache_lockdown(v & 0xf);
}

void dma_clean_range(uint32_t addr, uint32_t len)
{
    // From this length on the whole cache is cleaned, including lines outside the range.
    if (len >= DMA_WHOLE_CACHE_LEN)
        clean_all_lines();
    else
        each_line_outwards(addr, len, cpu_dline_clean);
    // A device reads memory, not the write buffer, so the data must be out before a transfer
    // starts.
    cpu_drain_write_buffer();
}

void dma_flush_range(uint32_t addr, uint32_t len)
{
    if (len >= DMA_WHOLE_CACHE_LEN)
        clean_invalidate_all_lines();
    else
        each_line_outwards(addr, len, cpu_dline_clean_invalidate);
    cpu_drain_write_buffer();
}

void cache_flush_range(uint32_t addr, uint32_t len)
{
    each_line_outwards(addr, len, [](uint32_t line) {
        cpu_dline_clean_invalidate(line);
        cpu_iline_invalidate(line);
    });
}

void dcache_clean_range(uint32_t addr, uint32_t len)
{
    // Does not drain the write buffer; a caller that needs the data in memory drains it
    // afterwards.
    each_line_outwards(addr, len, cpu_dline_clean);
}

void dcache_clean_invalidate_range(uint32_t addr, uint32_t len)
{
    each_line_outwards(addr, len, cpu_dline_clean_invalidate);
}

void icache_invalidate_range(uint32_t addr, uint32_t len)
{
    each_line_aligned(addr, len, cpu_iline_invalidate);
}

void dcache_invalidate_range(uint32_t addr, uint32_t len)
{
    each_line_aligned(addr, len, cpu_dline_invalidate);
}

void dcache_invalidate_range_aligned(uint32_t addr, uint32_t len)
{
    dcache_invalidate_range(addr, len);
}

void cache_invalidate_range(uint32_t addr, uint32_t len)
{
    each_line_aligned(addr, len, [](uint32_t line) {
        cpu_iline_invalidate(line);
        cpu_dline_invalidate(line);
    });
}

void drain_write_buffer_at(uint32_t)
{
    cpu_drain_write_buffer();
}

// Loads the range into one free instruction cache way and locks it. Returns the way's bit (1, 2 or
// 4), -1 for more than 128 lines, or 8 when those three ways are all locked.
int32_t icache_lock_range(uint32_t addr, uint32_t len)
{
    uint32_t first = addr & ~(CACHE_LINE - 1);
    uint32_t end = addr + len;
    // With 32-byte lines, 0x1010 and length 0x30 end at 0x1040 and give 2 lines.
    uint32_t lines = (end - first) / CACHE_LINE + ((end % CACHE_LINE) ? 1 : 0);
    if (lines > 128)
        return -1;

    uint32_t locked = cpu_read_icache_lockdown() & 0xf;
    uint32_t way = 0;
    // Bit 8 is not tried, so this routine leaves the fourth way open for ordinary code.
    for (uint32_t bit = 1; bit <= 4; bit <<= 1) {
        if (!(locked & bit)) {
            way = bit;
            break;
        }
    }
    if (way == 0)
        return 8;
    if (lines == 0)
        return int32_t(way);

    // Locks every way but the chosen one, so the prefetches can only land there.
    cpu_write_icache_lockdown(0xffffffffu & ~way);
    for (uint32_t i = 0; i < lines; ++i)
        cpu_iline_prefetch(first + i * CACHE_LINE);
    // Keeps earlier locks and adds this one: locked 1 and way 2 write 0xfffffff3.
    cpu_write_icache_lockdown(0xfffffff0u | locked | way);
    return int32_t(way);
}
