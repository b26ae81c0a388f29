// What the shared layers call in the programmer: its IRQ and data-abort
// vectors stop at a breakpoint, so it serves none, and this board has no
// programming hooks.
#include "platform/exceptions.h"
#include "platform/irq.h"
#include "programmer/fwprog_board.h"

const irq_handlers irq_handler_table = {nullptr, nullptr, nullptr, nullptr, nullptr};

void (*const data_abort_handler)() = nullptr;

fwprog_board_hooks fwprog_board = {nullptr, nullptr};
