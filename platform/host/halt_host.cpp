// Host versions of the register-only routines. The halt loop runs one round
// and then ends the run with its code.
#include "platform/exceptions.h"
#include "platform/gpio.h"
#include "platform/hw.h"

void exception_delay() { cpu_spin(EXCEPTION_DELAY_ROUNDS); }

void exception_halt(uint32_t code)
{
    exception_delay();
    led_blink_code(code);
    cpu_halt(code);
}

void led_delay() { cpu_spin(LED_DELAY_ROUNDS); }

void led_blink_once()
{
    led_on();
    led_delay();
    led_off();
    led_delay();
}

void led_blink_code(uint32_t n)
{
    led_off();
    led_delay();
    for (uint32_t i = 0; i < n; ++i)
        led_blink_once();
}

uint32_t mem_probe_nostack(uint32_t addr) { return mem_probe(addr); }
