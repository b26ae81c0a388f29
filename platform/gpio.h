// GPIO banks and the board hooks.
#pragma once

#include <cstdint>

inline constexpr uint32_t GPIO_BANK0_BASE = 0x70009000u;  // pins 0-31
inline constexpr uint32_t GPIO_BANK1_BASE = 0x7000a000u;  // pins 32-63
inline constexpr uint32_t GPIO_BANK2_BASE = 0x7000e000u;  // pins 64 and up

namespace gpio_reg {
inline constexpr uint32_t data = 0x00;
inline constexpr uint32_t dir = 0x04;
inline constexpr uint32_t afsel = 0x18;
inline constexpr uint32_t mask = 0x28;
inline constexpr uint32_t reg_2c = 0x2c;
}  // namespace gpio_reg

extern "C" void gpio_init();
void gpio_set_hw_mode(uint32_t pin);
void gpio_set_input(uint32_t pin);
void gpio_set_output(uint32_t pin);
void gpio_set_high(uint32_t pin);
void gpio_set_low(uint32_t pin);
uint32_t gpio_get(uint32_t pin);

extern "C" {
void board_init_early();
void board_init_late();
// Register-only routines: usable with no valid stack.
void led_on();
void led_off();
void led_delay();
void led_blink_once();
void led_blink_code(uint32_t n);
}
