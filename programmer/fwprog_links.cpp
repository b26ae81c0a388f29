// What the shared layers call in the programmer: its IRQ and data-abort
// vectors stop at a breakpoint, so it serves none, and this board has no
// programming hooks.
// The bootloader's build takes every file of this folder; the guard goes
// when the programmer's list of parts names this file.
#if defined(KESTREL_IMAGE_FWPROG)
#include "platform/exceptions.h"
#include "platform/irq.h"
#include "programmer/fwprog_board.h"

const irq_handlers irq_handler_table = {nullptr, nullptr, nullptr, nullptr, nullptr};

void (*const data_abort_handler)() = nullptr;

fwprog_board_hooks fwprog_board = {nullptr, nullptr};
#endif
