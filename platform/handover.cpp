// Hand-over helpers shared by the backends.
#include "platform/handover.h"

#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/mmu.h"

namespace {

constexpr uint32_t kMaskBits = cpsr_bits::irq_mask | cpsr_bits::fiq_mask;
constexpr uint32_t kCacheBits = cp15_ctrl::icache | cp15_ctrl::dcache | cp15_ctrl::write_buffer;

}  // namespace

call_state call_prepare()
{
    const call_state saved = {cpu_get_cpsr() & kMaskBits, cpu_read_control() & kCacheBits};
    // Off before the clean, so that no line comes back in between.
    irq_disable();
    dcache_disable();
    cache_flush_all();
    icache_disable();
    return saved;
}

void call_return(const call_state& saved)
{
    // The called code may have run with caches of its own: its dirty lines
    // reach DRAM, and no line it left is used once the caches are back.
    cache_flush_all();
    cpu_write_control((cpu_read_control() & ~kCacheBits) | saved.cache_bits);
    cpu_set_cpsr((cpu_get_cpsr() & ~kMaskBits) | saved.cpsr_masks);
}

void call_loaded_image(uint32_t entry)
{
    const call_state saved = call_prepare();
    image_call(entry);
    call_return(saved);
}
