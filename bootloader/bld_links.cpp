// What the shared layers call in the bootloader: the interrupt handlers it
// serves, its data-abort handler and this board's hooks.
#include "bootloader/bld_board.h"
#include "bootloader/media_stubs.h"
#include "bootloader/net/net.h"
#include "bootloader/usb/udc.h"
#include "platform/exceptions.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"

const irq_handlers irq_handler_table = {eth_isr, usb_isr, tick1_irq, tick2_irq, tick3_irq};

void (*const data_abort_handler)() = handle_data_abort;

bld_board_hooks bld_board = {boot_pba_hook};
