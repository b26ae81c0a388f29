// The bootloader's main flow: bring-up, partition-table repair, automatic
// boot unless a key stops it, then the console shell.
#include <cstring>

#include "bootloader/bld_board.h"
#include "bootloader/boot_flash.h"
#include "bootloader/cmd.h"
#include "bootloader/logo.h"
#include "bootloader/media_stubs.h"
#include "bootloader/net/net.h"
#include "bootloader/usb/usb_phy.h"
#include "platform/ticks.h"
#include "programmer/ptb.h"
#include "formats/partitions.h"
#include "media/sector_media.h"
#include "media/spi.h"
#include "platform/gpio.h"
#include "platform/irq.h"
#include "platform/rct.h"
#include "platform/start.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "platform/uart_timed.h"

namespace {

constexpr uint32_t kKeyWindowMs = 50;
constexpr unsigned kLineSize = 256;

// Resets a damaged device block to its defaults and saves the table.
void repair_device_block(ptb& table)
{
    ptb_dev_reset(&table);
    // The message appears only when the save succeeded; after a failed save the boot goes on with
    // the defaults in memory.
    if (ptb_save(&table) >= 0)
        uart_puts("sanitized ptb.dev\r\n");
}

void print_banner()
{
    uart_puts(bld_logo);
    uart_puts("core freq: ");
    uart_put_dec(rct_get_core_freq());
    uart_puts("\r\n");
    uart_puts("dram freq: ");
    uart_put_dec(rct_get_dram_freq());
    uart_puts("\r\n");
}

}  // namespace

// Comes back with -1 when no sector medium is strapped; otherwise it ends in a hand-over or stays
// in the shell loop.
int bld_main()
{
    uint32_t boot_config = rct_get_boot_config();
    rct_init();
    rct_pll_init();
    rct_set_clk48_div();
    rct_reset_pulse();
    flash_ctl_init();
    board_init_late();
    vic_init();
    uart_init();
    // The PLL was set up before the UART, so a failed lock can be reported no earlier than here.
    if (rct_pll_lock_failed())
        uart_puts("PLL not locked\r\n");
    ticks_init();
    cmd_table_init();

    uart_puts("\033[4l");
    uart_puts("\r\n");
    rct_usb_clock_init();
    spi_init();
    if ((boot_config & BOOT_CFG_SM_MASK) == 0) {
        uart_puts("Unknow boot device\r\n");
        return -1;
    }
    sm_init(SM_MEDIA_SPI_FLASH);

    ptb table;
    // A table that could not be loaded is not repaired, so nothing is saved over it.
    if (ptb_load(&table) >= 0 && table.dev.magic.get() != PTB_MAGIC)
        repair_device_block(table);

    int key = 0;
    // With both settings 0 nobody is asked for a key and start-up doesn't wait.
    if (table.dev.auto_boot != 0 || table.dev.usbdl_mode != 0)
        key = uart_wait_enter(kKeyWindowMs);
    // Comes after the key window and before the boot, so it runs on the way to the application as
    // well as to the shell.
    usb_phy_reset();
    if (key == 0 && table.dev.auto_boot != 0) {
        // The stored text ends with its field even without a NUL.
        char cmdline[sizeof table.dev.cmdline + 1];
        std::memcpy(cmdline, table.dev.cmdline, sizeof table.dev.cmdline);
        cmdline[sizeof table.dev.cmdline] = '\0';
        // The hook may be null, so that is tested before the call. Either boot call returns only
        // when nothing was handed over, and control then falls through to the shell.
        if (bld_board.boot_pba_hook != nullptr && bld_board.boot_pba_hook() == 1)
            boot_pba(cmdline, 0);
        else
            boot_rtos(cmdline, 0);
    }

    net_init();
    print_banner();
    char line[kLineSize];
    for (;;) {
        uart_puts("kestrel> ");
        // A result of 0 or less just brings up a new prompt.
        if (uart_get_line(line, kLineSize, 0) > 0)
            cmd_dispatch(line);
    }
}
