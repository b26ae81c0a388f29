// The xmdl command: an XMODEM download into DRAM that is then left there,
// run, or programmed as a firmware container.
#include <cstring>

#include "bootloader/cmd.h"
#include "bootloader/start.h"
#include "bootloader/xmodem.h"
#include "programmer/fwprog.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/uart.h"
#include "platform/util.h"

namespace {

constexpr uint32_t kDefaultLoadAddr = 0xc0100000u;
constexpr uint32_t kReceiveLimit = 0x10000000u;

int refuse(const char* message, int code)
{
    uart_puts(message);
    return code;
}

}  // namespace

// Refusals return -1 to -3, and a failed transfer returns the receiver's negative result. In
// firmware mode the programmer's result is passed on; otherwise a finished download returns 0.
int cmd_xmdl(int argc, char** argv)
{
    uint32_t addr = kDefaultLoadAddr;
    // The word counts only when it stands alone. "xmdl firmware exec" is read as an address
    // followed by exec, and is refused because "firmware" is no number.
    const bool firmware = argc == 2 && std::strcmp(argv[1], "firmware") == 0;
    if (!firmware) {
        // The count is tested first, so argv[1] is not parsed when the command came without
        // arguments.
        if ((argc != 2 && argc != 3) || str_to_u32(argv[1], &addr) != 0)
            return refuse("address (eg. 0xc0100000) is required\r\n", -1);
        if (argc == 3 && std::strcmp(argv[2], "exec") != 0)
            return refuse("3rd argument must be exec...\r\n", -2);
    }
    // DRAM above the bootloader's own memory.
    if (addr < BLD_RESERVED_END || addr >= DRAM_END)
        return refuse("address out of range!\r\n", -3);

    uart_puts("download to 0x");
    uart_put_hex32(addr);
    uart_puts("\r\n");
    uart_puts("start sending using the XMODEM protocol...\r\n");
    uart_puts("  press ^X to quit\r\n");
    int n = xmodem_receive(addr, kReceiveLimit);
    if (n < 0) {
        uart_puts("\r\ndownload failed!\r\n");
        return n;
    }
    uart_puts("\r\nsuccessfully received ");
    uart_put_dec(uint32_t(n));
    uart_puts(" bytes.\r\n");

    // addr still has its default here. The length passed on is what arrived, so an image range
    // reaching past it can be detected.
    if (firmware)
        return fwprog_from_memory(phys_bytes(addr, uint32_t(n)), uint32_t(n));
    // A third word other than exec was refused above, so the count alone now decides the jump.
    if (argc == 3) {
        uart_puts("jumping to 0x");
        uart_put_hex32(addr);
        uart_puts(" ...\r\n");
        start_loaded_code(addr);
    }
    return 0;
}
