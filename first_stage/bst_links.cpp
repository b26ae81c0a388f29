// What the shared layers call in the first stage: it runs with interrupts
// masked and has no exception vectors, so it serves none.
#include "platform/exceptions.h"
#include "platform/irq.h"

const irq_handlers irq_handler_table = {nullptr, nullptr, nullptr, nullptr, nullptr};

void (*const data_abort_handler)() = nullptr;
