// What the shared layers call in the programmer: the timer ticks are the
// interrupts it serves; its data-abort vector stops at a breakpoint, and this
// board has no programming hooks.
// The bootloader's build takes every file of this folder; the guard goes
// when the programmer's list of parts names this file.
#if defined(KESTREL_IMAGE_FWPROG)
#include "platform/exceptions.h"
#include "platform/irq.h"
#include "platform/timer.h"
#include "programmer/fwprog_board.h"

const irq_handlers irq_handler_table = {nullptr, nullptr, tick1_irq, tick2_irq, tick3_irq};

void (*const data_abort_handler)() = nullptr;

fwprog_board_hooks fwprog_board = {nullptr, nullptr};
#endif
