// The IRQ entry's choice of handlers. The entry (assembly on the board)
// saves the interrupted state, reads the status word once and calls this.
#include "platform/irq.h"

// Handlers of the drivers that this executable links; absent ones are null.
extern void eth_isr() __attribute__((weak));
extern void usb_isr() __attribute__((weak));
extern void tick1_irq() __attribute__((weak));
extern void tick2_irq() __attribute__((weak));
extern void tick3_irq() __attribute__((weak));

namespace {

void call_if_linked(void (*handler)())
{
    if (handler != nullptr)
        handler();
}

}  // namespace

void irq_serve(uint32_t status, const irq_handlers& h)
{
    if (status & (1u << VIC_IRQ_ETH))
        call_if_linked(h.eth);

    // At most one of these per entry; the others stay pending.
    if (status & (1u << VIC_IRQ_USB))
        call_if_linked(h.usb);
    else if (status & (1u << VIC_IRQ_TIMER1))
        call_if_linked(h.tick1);
    else if (status & (1u << VIC_IRQ_TIMER2))
        call_if_linked(h.tick2);
    else if (status & (1u << VIC_IRQ_TIMER3))
        call_if_linked(h.tick3);
}

extern "C" void irq_dispatch_service(uint32_t status)
{
    const irq_handlers linked = {eth_isr, usb_isr, tick1_irq, tick2_irq, tick3_irq};
    irq_serve(status, linked);
}
