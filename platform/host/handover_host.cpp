// Host hand-over of the bootloader: the same processor and CP15 sequence as
// the assembly, through the seam. A jump ends the run with the hand-over
// record, since the loaded image is not run here.
#include "platform/host/handover_host.h"

#include "platform/handover.h"
#include "platform/hw.h"
#include "platform/irq.h"

void jump_to_image(uint32_t entry)
{
    const uint32_t atags = atag_list_addr();
    irq_disable();
    handover_caches_off();
    handover_enter(entry, atags);
}

// The board's stand-in for the called code runs and returns; without one
// the run ends at the call, with r0-r2 zero, the mode and the MMU as the
// caller left them.
void image_call(uint32_t entry)
{
    for (int i = 0; i < 4; ++i)
        cpu_nop();
    cpu_call(entry);
}
