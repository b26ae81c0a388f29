// Hand-over helpers shared by the backends.
#include "platform/handover.h"

#include "platform/irq.h"
#include "platform/mmu.h"

void call_loaded_image(uint32_t entry)
{
    cache_flush_all();
    icache_disable();
    dcache_disable();
    irq_disable();
    image_call(entry);
}
