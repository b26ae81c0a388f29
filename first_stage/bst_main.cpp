// The first stage's main flow: clocks, console, flash, then the boot.
#include "first_stage/bst.h"
#include "media/spi_flash.h"
#include "media/spi.h"
#include "platform/hw.h"
#include "platform/rct.h"
#include "platform/rct_bst.h"
#include "platform/uart.h"

namespace {

constexpr uint32_t kClk48Hz = 48000000;

// The first stage's endless loop after a failure.
[[noreturn]] void bst_stop()
{
    cpu_halt(0);
}

}  // namespace

void bst_main()
{
    uint32_t boot_config = rct_get_boot_config();
    rct_set_clk48_freq(kClk48Hz);
    uart_init();
    if (boot_config & BOOT_CFG_SPI_FLASH)
        spi_init();
    if (eeprom_open(0) < 0)
        bst_stop();
    bst_boot();
    bst_stop();
}
