// Exception handlers and the word-by-word memory test.
#include "platform/exceptions.h"

#include "platform/hw.h"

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

uint32_t mem_test_range(uint32_t addr, uint32_t len)
{
    for (; len > 0; addr += 4, len -= 4) {
        uint32_t saved = mmio_read32(addr);
        bool ok = holds(addr, 0x55555555u) && holds(addr, 0xaaaaaaaau);
        mmio_write32(addr, saved);
        if (!ok)
            return addr;
    }
    return 0;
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
