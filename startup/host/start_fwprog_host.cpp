// Host version of the programmer's reset code: the same processor and CP15
// sequence as the assembly, through the seam. The stacks and .bss are the
// host's own; the programmer's statics that devices reach lie in its static
// DRAM area.
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/start.h"
#include "startup/host/reset_host.h"

host_static_range host_static_area()
{
    return {0xc7e00000u, 0x100000u};
}

void prog_start()
{
    read_id_registers();
    cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~cp15_ctrl::mmu);
    cpu_write_dacr(cp15_dacr::domain0_client);
    static constexpr uint32_t modes[] = {cpsr_bits::mode_abt, cpsr_bits::mode_irq, cpsr_bits::mode_fiq,
                                         cpsr_bits::mode_svc, cpsr_bits::mode_sys};
    enter_modes(modes, 5);
    mmu_init();
    dcache_enable();
    gpio_init();
    memfwprog_main();
    cpu_breakpoint();
}
