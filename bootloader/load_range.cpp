// Checks of load and unpack ranges against DRAM and the bootloader's memory.
#include "bootloader/load_range.h"

#include "platform/memory_map.h"
#include "platform/uart.h"

// Both ends are inclusive, so callers pass the last address, not the one after it.
void print_span(uint32_t first, uint32_t last)
{
    uart_puts("0x");
    uart_put_hex32(first);
    uart_puts("-0x");
    uart_put_hex32(last);
}

namespace {

// "NAME: load range 0x...-0x..." (or "load address 0x..." for len 0), then why.
bool refuse(const char* name, uint32_t addr, uint32_t len, const char* why)
{
    // The caller's text in why ends the line, or leaves it open for more output. The result is
    // false so that a check can return it directly.
    uart_puts(name);
    if (len == 0) {
        uart_puts(": load address 0x");
        uart_put_hex32(addr);
    } else {
        uart_puts(": load range ");
        print_span(addr, addr + (len - 1));
    }
    uart_puts(why);
    return false;
}

}  // namespace

bool load_range_check(const char* name, uint32_t addr, uint32_t len)
{
    if (len > 0 && addr + (len - 1) < addr) {
        uart_puts(name);
        uart_puts(": image appears damaged (0x");
        uart_put_hex32(len);
        uart_puts(" bytes at 0x");
        uart_put_hex32(addr);
        uart_puts(")\r\n");
        return false;
    }
    uint32_t span = len == 0 ? 1 : len;
    if (!dram_holds(addr, span))
        return refuse(name, addr, len, " is outside DRAM\r\n");
    if (range_overlaps(addr, span, BLD_LOAD_ADDR, BLD_RESERVED_END)) {
        refuse(name, addr, len, " is inside the bootloader (");
        print_span(BLD_LOAD_ADDR, BLD_RESERVED_END - 1);
        uart_puts(")\r\n");
        return false;
    }
    return true;
}

bool unpack_range_check(const char* name, uint32_t out, uint32_t staged_at, uint32_t staged_len)
{
    if (range_overlaps(out, 1, staged_at, staged_at + staged_len))
        return refuse(name, out, 0, " lies in the staged image\r\n");
    return true;
}
