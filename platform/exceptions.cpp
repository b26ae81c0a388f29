// Exception handlers and the word-by-word memory test.
#include "platform/exceptions.h"

#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/mmu.h"

void handle_undef() { exception_halt(exception_code::undef); }
void handle_swi() { exception_halt(exception_code::swi); }
void handle_prefetch_abort() { exception_halt(exception_code::prefetch_abort); }
void handle_data_abort() { exception_halt(exception_code::data_abort); }
void handle_reserved() { exception_halt(exception_code::reserved); }
void handle_fiq() { exception_halt(exception_code::fiq); }

namespace {

// Writes pattern to the word and reads it back.
bool holds(uint32_t addr, uint32_t pattern)
{
    mmio_write32(addr, pattern);
    return mmio_read32(addr) == pattern;
}

}  // namespace

// Runs with the data cache off, so that every read-back comes from DRAM
// and not from a line that the first read of the word filled. The cache is
// switched off before it is cleaned and emptied, with IRQ masked across, so
// that no line fills again before the test.
uint32_t mem_test_range(uint32_t addr, uint32_t len)
{
    uint32_t control = cpu_read_control();
    uint32_t irq = irq_save();
    dcache_disable();
    cache_flush_all();
    irq_restore(irq);
    uint32_t bad = 0;
    for (; len > 0; addr += 4, len -= 4) {
        uint32_t saved = mmio_read32(addr);
        bool ok = holds(addr, 0x55555555u) && holds(addr, 0xaaaaaaaau);
        mmio_write32(addr, saved);
        if (!ok) {
            bad = addr;
            break;
        }
    }
    drain_write_buffer();
    cpu_write_control(control);
    return bad;
}

uint32_t mem_probe(uint32_t addr)
{
    uint32_t saved0 = mmio_read32(addr);
    uint32_t saved1 = mmio_read32(addr + 4);
    mmio_write32(addr, 0x55);
    mmio_write32(addr + 4, 0xaa);
    bool ok = mmio_read32(addr) == 0x55 && mmio_read32(addr + 4) == 0xaa;
    if (ok) {
        mmio_write32(addr, 0xaa);
        mmio_write32(addr + 4, 0x55);
        ok = mmio_read32(addr) == 0xaa && mmio_read32(addr + 4) == 0x55;
    }
    mmio_write32(addr, saved0);
    mmio_write32(addr + 4, saved1);
    return ok ? 0 : 1;
}
