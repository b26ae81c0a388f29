// Host version of the bootloader's reset code: the same processor and CP15
// sequence as the assembly, through the seam. The stacks and .bss are the
// host's own; the bootloader's statics that devices reach lie in its static
// DRAM area.
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/start.h"
#include "startup/host/reset_host.h"

host_static_range host_static_area()
{
    return {0xc0060000u, 0x40000u};
}

void bld_start()
{
    for (;;) {
        read_id_registers();
        cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~(cp15_ctrl::high_vectors | cp15_ctrl::mmu));
        cpu_write_dacr(cp15_dacr::domain0_client);
        cpu_set_cpsr(cpu_get_cpsr() | cpsr_bits::irq_mask | cpsr_bits::fiq_mask);
        static constexpr uint32_t modes[] = {cpsr_bits::mode_und, cpsr_bits::mode_abt, cpsr_bits::mode_irq,
                                             cpsr_bits::mode_fiq, cpsr_bits::mode_svc, cpsr_bits::mode_sys};
        enter_modes(modes, 6);
        gpio_init();
        board_init_early();
        mmu_init();
        dcache_enable();
        bld_main();
        // A return restarts the whole start-up.
    }
}
