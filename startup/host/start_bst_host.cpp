// Host version of the first stage's entry: the same processor and CP15
// sequence as the assembly, through the seam. The host's statics start at
// zero in each run; those that devices reach lie in the first stage's
// static DRAM area.
#include "first_stage/bst.h"
#include "platform/hw.h"
#include "platform/mmu.h"

host_static_range host_static_area()
{
    return {0xc00d0000u, 0x8000u};
}

void bst_start()
{
    cpu_icache_invalidate_all();
    cpu_dcache_invalidate_all();
    cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~cp15_ctrl::mmu);
    uint32_t cpsr = cpu_get_cpsr() | cpsr_bits::irq_mask | cpsr_bits::fiq_mask | cpsr_bits::mode_sys;
    cpu_set_spsr(cpsr);
    cpu_set_cpsr(cpsr);
    mmu_init();
    dcache_enable();
    bst_main();
}
