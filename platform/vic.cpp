// Interrupt controller at VIC_BASE and the processor's IRQ mask.
#include "platform/hw.h"
#include "platform/irq.h"

namespace {

inline uint32_t vic_read(uint32_t reg) { return mmio_read32(VIC_BASE + reg); }
inline void vic_write(uint32_t reg, uint32_t v) { mmio_write32(VIC_BASE + reg, v); }

// What a line's bit becomes in each of the three select registers for one trigger type.
struct trigger_bits {
    bool level;
    bool both_edges;
    bool polarity;
};

constexpr trigger_bits kTriggerTypes[] = {
    {false, false, true},   // 0: edge, polarity set
    {false, false, false},  // 1: edge, polarity clear
    {false, true, false},   // 2: both edges
    {true, false, false},   // 3: level, polarity clear
    {true, false, true},    // 4: level, polarity set
};

uint32_t with_bit(uint32_t word, uint32_t bit, bool set)
{
    return set ? (word | bit) : (word & ~bit);
}

}  // namespace

void irq_enable()
{
    // Only the IRQ mask is lifted. FIQ, which irq_disable() masks as well, stays masked after this
    // call.
    cpu_set_cpsr(cpu_get_cpsr() & ~cpsr_bits::irq_mask);
}

void irq_disable()
{
    cpu_set_cpsr(cpu_get_cpsr() | cpsr_bits::irq_mask | cpsr_bits::fiq_mask);
}

uint32_t irq_save()
{
    uint32_t cpsr = cpu_get_cpsr();
    if (!(cpsr & cpsr_bits::irq_mask))
        cpu_set_cpsr(cpsr | cpsr_bits::irq_mask);
    // Nonzero when IRQs were masked already. irq_restore() then leaves them masked, so in nested
    // pairs only the outermost one unmasks.
    return cpsr & cpsr_bits::irq_mask;
}

void irq_restore(uint32_t saved)
{
    if (!saved)
        cpu_set_cpsr(cpu_get_cpsr() & ~cpsr_bits::irq_mask);
}

void vic_init()
{
    // Keeps interrupts out while the registers are reset. The function ends with IRQs unmasked,
    // whatever the caller's state was.
    irq_disable();
    vic_write(vic_reg::level_select, 0);
    vic_write(vic_reg::both_edges_select, 0);
    vic_write(vic_reg::polarity_select, 0);
    vic_write(vic_reg::reg_0c, 0);
    vic_write(vic_reg::enable, 0);
    vic_write(vic_reg::enable_clear, 0xffffffffu);
    vic_write(vic_reg::edge_clear, 0xffffffffu);
    irq_enable();
}

void vic_set_type(uint32_t line, uint32_t type)
{
    uint32_t level = vic_read(vic_reg::level_select);
    uint32_t both = vic_read(vic_reg::both_edges_select);
    uint32_t polarity = vic_read(vic_reg::polarity_select);
    // A type without an entry in the table leaves the three words as read, and they are written
    // back unchanged.
    if (type < sizeof kTriggerTypes / sizeof kTriggerTypes[0]) {
        // A line above 31 gives no bit; nothing is written for it below.
        uint32_t bit = line <= 31 ? 1u << line : 0;
        const trigger_bits& t = kTriggerTypes[type];
        level = with_bit(level, bit, t.level);
        both = with_bit(both, bit, t.both_edges);
        polarity = with_bit(polarity, bit, t.polarity);
    }
    // Returns before any write; the test above likewise avoids a shift by 32 or more, which is
    // undefined.
    if (line > 31)
        return;
    vic_write(vic_reg::level_select, level);
    vic_write(vic_reg::both_edges_select, both);
    vic_write(vic_reg::polarity_select, polarity);
}

void vic_enable(uint32_t line)
{
    if (line <= 31)
        vic_write(vic_reg::enable, vic_read(vic_reg::enable) | (1u << line));
}

void vic_disable(uint32_t line)
{
    // A 1 clears its line's enable and a 0 leaves a line as it is, so no read is needed, unlike in
    // vic_enable().
    if (line <= 31)
        vic_write(vic_reg::enable_clear, 1u << line);
}

void vic_ack(uint32_t line)
{
    if (line <= 31)
        vic_write(vic_reg::edge_clear, 1u << line);
}
