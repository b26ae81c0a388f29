// GPIO pins 0-95 across three banks of 32.
#include "platform/gpio.h"

#include "platform/hw.h"

namespace {

constexpr uint32_t kBanks[] = {GPIO_BANK0_BASE, GPIO_BANK1_BASE, GPIO_BANK2_BASE};

struct pin_place {
    uint32_t bank;
    uint32_t bit;  // 0 for a pin beyond the third bank
};

// Pin 40 gives bank 1 and bit 1 << 8. Pin 100 stays in bank 2 with shift 36, beyond the width of
// the word, so its bit is 0 and the setters write back what they read.
pin_place place_of(uint32_t pin)
{
    uint32_t bank = pin > 63 ? 2 : pin > 31 ? 1 : 0;
    uint32_t shift = pin - bank * 32;
    return {kBanks[bank], shift < 32 ? 1u << shift : 0};
}

// The read and the write are separate accesses, so a change made to the register between them is
// overwritten.
void set_bits(uint32_t addr, uint32_t bits)
{
    mmio_write32(addr, mmio_read32(addr) | bits);
}

void clear_bits(uint32_t addr, uint32_t bits)
{
    mmio_write32(addr, mmio_read32(addr) & ~bits);
}

// The direction is set before afsel is cleared, so the pin already has it when software takes
// over.
void claim_for_software(uint32_t pin, bool output)
{
    pin_place p = place_of(pin);
    if (output)
        set_bits(p.bank + gpio_reg::dir, p.bit);
    else
        clear_bits(p.bank + gpio_reg::dir, p.bit);
    clear_bits(p.bank + gpio_reg::afsel, p.bit);
    set_bits(p.bank + gpio_reg::mask, p.bit);
}

}  // namespace

void gpio_init()
{
    for (uint32_t bank : kBanks) {
        mmio_write32(bank + gpio_reg::afsel, 0xffffffffu);
        mmio_write32(bank + gpio_reg::dir, 0);
        mmio_write32(bank + gpio_reg::mask, 0xffffffffu);
        mmio_write32(bank + gpio_reg::data, 0);
        mmio_write32(bank + gpio_reg::reg_2c, 0xffffffffu);
    }
    // Pin 64 is a software input.
    clear_bits(GPIO_BANK2_BASE + gpio_reg::afsel, 1);
    clear_bits(GPIO_BANK2_BASE + gpio_reg::dir, 1);
}

// Undoes the afsel and mask steps of claim_for_software() and leaves the direction bit as it was.
void gpio_set_hw_mode(uint32_t pin)
{
    pin_place p = place_of(pin);
    set_bits(p.bank + gpio_reg::afsel, p.bit);
    clear_bits(p.bank + gpio_reg::mask, p.bit);
}

void gpio_set_input(uint32_t pin)
{
    claim_for_software(pin, false);
}

void gpio_set_output(uint32_t pin)
{
    claim_for_software(pin, true);
}

void gpio_set_high(uint32_t pin)
{
    pin_place p = place_of(pin);
    set_bits(p.bank + gpio_reg::data, p.bit);
}

void gpio_set_low(uint32_t pin)
{
    pin_place p = place_of(pin);
    clear_bits(p.bank + gpio_reg::data, p.bit);
}

uint32_t gpio_get(uint32_t pin)
{
    pin_place p = place_of(pin);
    // A pin past 95 has bit 0, so it reads as 0.
    return (mmio_read32(p.bank + gpio_reg::data) & p.bit) ? 1 : 0;
}
