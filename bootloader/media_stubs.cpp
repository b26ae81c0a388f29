/*
 * Answers the flash diagnostics with a fixed message on the UART and accesses no flash; arguments
 * are ignored.
 */
#include "bootloader/media_stubs.h"

#include "platform/uart.h"

namespace {

constexpr const char kNand[] = "NAND disabled!\r\n";

}  // namespace

int diag_nand_read() { return uart_puts(kNand); }
int diag_nand_prog() { return uart_puts(kNand); }
int diag_nand_verify(int, char**)
{
    // Returns 0 whatever uart_puts reports, unlike the other diagnostics here.
    uart_puts(kNand);
    return 0;
}
int diag_nand_rclm(int, char**) { return uart_puts(kNand); }
int diag_nand_part(const char*, unsigned) { return uart_puts(kNand); }
int diag_nand_erase(int, char**) { return uart_puts(kNand); }
int diag_nor_verify(int, char**) { return uart_puts("NOR disabled!\r\n"); }

int boot_pba_hook() { return 0; }
