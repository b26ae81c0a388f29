// Host hand-over of the first stage: as the bootloader's, but the interrupt
// mask stays as it is and r2 carries no meaning (0).
#include "platform/host/handover_host.h"

#include "platform/handover.h"

void jump_to_image(uint32_t entry)
{
    handover_caches_off();
    handover_enter(entry, 0);
}
