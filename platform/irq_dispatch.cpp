// The IRQ entry's choice of handlers. The entry (assembly on the board)
// saves the interrupted state, reads the status word once and calls this.
#include "platform/irq.h"

namespace {

void call_if_served(void (*handler)())
{
    if (handler != nullptr)
        handler();
}

}  // namespace

void irq_serve(uint32_t status, const irq_handlers& h)
{
    if (status & (1u << VIC_IRQ_ETH))
        call_if_served(h.eth);

    // At most one of these per entry; the others stay pending.
    if (status & (1u << VIC_IRQ_USB))
        call_if_served(h.usb);
    else if (status & (1u << VIC_IRQ_TIMER1))
        call_if_served(h.tick1);
    else if (status & (1u << VIC_IRQ_TIMER2))
        call_if_served(h.tick2);
    else if (status & (1u << VIC_IRQ_TIMER3))
        call_if_served(h.tick3);
}

extern "C" void irq_dispatch_service(uint32_t status)
{
    irq_serve(status, irq_handler_table);
}
