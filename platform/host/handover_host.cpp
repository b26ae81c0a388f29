// Host hand-over: the same processor and CP15 sequence as the assembly,
// through the seam. The run ends with the hand-over record, since the
// loaded image is not run here.
#include "platform/handover.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/mmu.h"

void jump_to_image(uint32_t entry)
{
#if defined(KESTREL_IMAGE_BST)
    const uint32_t atags = 0;  // r2 carries no meaning
#else
    const uint32_t atags = atag_list_addr();
#endif
    cache_flush_all();
    icache_disable();
    dcache_disable();
#if !defined(KESTREL_IMAGE_BST)
    irq_disable();
#endif
    cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~(cp15_ctrl::high_vectors | cp15_ctrl::mmu));
    cpu_set_cpsr((cpu_get_cpsr() & ~cpsr_bits::mode_mask) | cpsr_bits::mode_svc);
    cpu_branch(entry, 0, BOOT_MACHINE_ID, atags);
}

// A called image may return on the board; here the run ends at the call,
// with r0-r2 zero, the mode and the MMU as the caller left them.
void image_call(uint32_t entry)
{
    for (int i = 0; i < 4; ++i)
        cpu_nop();
    cpu_branch(entry, 0, 0, 0);
}
