// Host versions of the reset code: the same processor and CP15 sequence as
// the assembly, through the seam. The stacks and .bss are the host's own.
#include "platform/exceptions.h"
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/start.h"

namespace {

[[maybe_unused]] void read_id_registers()
{
    cpu_read_id();
    cpu_read_cache_type();
    cpu_read_tcm_type();
}

// Switches to each mode in turn, copying the CPSR into its saved status
// register; the last mode stays.
[[maybe_unused]] void enter_modes(const uint32_t* modes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        uint32_t cpsr = (cpu_get_cpsr() & ~cpsr_bits::mode_mask) | modes[i];
        cpu_set_cpsr(cpsr);
        if (modes[i] != cpsr_bits::mode_sys)
            cpu_set_spsr(cpsr);
    }
}

}  // namespace

// Each reset code ends in its own executable's main function.
#if defined(KESTREL_IMAGE_BLD)
void bld_start()
{
    for (;;) {
        read_id_registers();
        cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~(cp15_ctrl::high_vectors | cp15_ctrl::mmu));
        cpu_write_dacr(1);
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
#endif

#if defined(KESTREL_IMAGE_FWPROG)
void prog_start()
{
    read_id_registers();
    cpu_write_control((cpu_read_control() | cp15_ctrl::icache) & ~cp15_ctrl::mmu);
    cpu_write_dacr(1);
    static constexpr uint32_t modes[] = {cpsr_bits::mode_abt, cpsr_bits::mode_irq, cpsr_bits::mode_fiq,
                                         cpsr_bits::mode_svc, cpsr_bits::mode_sys};
    enter_modes(modes, 5);
    mmu_init();
    dcache_enable();
    gpio_init();
    memfwprog_main();
    cpu_breakpoint();
}
#endif
