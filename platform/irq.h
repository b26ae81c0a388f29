// Interrupt controller routines and the IRQ entry's choice of handlers.
#pragma once

#include <cstdint>

#include "platform/cpu_bits.h"  // VIC_BASE

namespace vic_reg {
inline constexpr uint32_t irq_status = 0x00;
inline constexpr uint32_t raw_status = 0x08;
inline constexpr uint32_t reg_0c = 0x0c;
inline constexpr uint32_t enable = 0x10;
inline constexpr uint32_t enable_clear = 0x14;
inline constexpr uint32_t level_select = 0x24;
inline constexpr uint32_t both_edges_select = 0x28;
inline constexpr uint32_t polarity_select = 0x2c;
inline constexpr uint32_t edge_clear = 0x38;
}  // namespace vic_reg

inline constexpr uint32_t VIC_IRQ_VBUS = 0;
inline constexpr uint32_t VIC_IRQ_USB = 4;
inline constexpr uint32_t VIC_IRQ_TIMER1 = 12;
inline constexpr uint32_t VIC_IRQ_TIMER2 = 13;
inline constexpr uint32_t VIC_IRQ_TIMER3 = 14;
inline constexpr uint32_t VIC_IRQ_ETH = 27;

void irq_enable();
extern "C" void irq_disable();
// Masks IRQ and returns the mask as it was, for irq_restore.
uint32_t irq_save();
void irq_restore(uint32_t saved);
void vic_init();
void vic_set_type(uint32_t line, uint32_t type);
void vic_enable(uint32_t line);
void vic_disable(uint32_t line);
void vic_ack(uint32_t line);

// The handlers that an IRQ entry may call; null where a driver is absent.
struct irq_handlers {
    void (*eth)();
    void (*usb)();
    void (*tick1)();
    void (*tick2)();
    void (*tick3)();
};

// Serves one entry: line 27 first, then the first set one of 4, 12, 13, 14.
void irq_serve(uint32_t status, const irq_handlers& handlers);

// The handlers that this executable serves. Each executable defines it in a
// file of its own, with null for the lines it does not serve.
extern const irq_handlers irq_handler_table;

// The IRQ entry's call: serves status with this executable's table.
extern "C" void irq_dispatch_service(uint32_t status);
