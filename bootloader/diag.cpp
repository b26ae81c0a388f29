/*
 * Runs the hardware tests for ADC, GPIO, infrared and DRAM, which report on the UART. The ADC and
 * infrared tests loop until a key is waiting and leave that key unread for the caller. The ADC and
 * GPIO tests time their steps with tick counter 1, so the tick must be running before they are
 * called. The GPIO test saves the registers it changes and writes them back, while the ADC and
 * infrared tests finish by writing zero to a power or control register.
 */
#include "bootloader/diag.h"

#include "platform/exceptions.h"
#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/rct.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"

namespace {

constexpr unsigned kAdcChannels = 4;
constexpr uint32_t kAdcStart = 0x2;
constexpr uint32_t kAdcDone = 0x1;

constexpr uint32_t kIrReset = 0x4000;
constexpr uint32_t kIrEnable = 0x2000;

// The test skips the bootloader's own memory.
constexpr uint32_t kMemFirst = BLD_RESERVED_END;
// Start of the last region, not the end of memory: the test still covers 0xc7f00000 to 0xc7ffffff.
constexpr uint32_t kMemLast = 0xc7f00000u;
constexpr uint32_t kMemRegion = 0x100000u;

void adc_write(uint32_t reg, uint32_t v) { mmio_write32(ADC_BASE + reg, v); }
uint32_t adc_read(uint32_t reg) { return mmio_read32(ADC_BASE + reg); }

// Waits until tick counter 1 has passed count ticks from now.
void wait_ticks_above(uint32_t count)
{
    // The counter is shared by all waits here and restarts each time, so nothing else may rely on
    // it while a test runs.
    ticks_reset(1);
    // The count must be exceeded, not just reached: with count 1 the wait ends when the counter
    // reads 2. If the counter stands still, the loop does not end.
    while (ticks_get(1) <= count)
        irq_point();
}

// The registers of a GPIO bank that the walk overwrites.
constexpr uint32_t kGpioSaved[] = {gpio_reg::afsel, gpio_reg::mask, gpio_reg::dir, gpio_reg::data,
                                   gpio_reg::reg_2c};
constexpr unsigned kGpioSavedCount = sizeof kGpioSaved / sizeof kGpioSaved[0];
constexpr uint32_t kGpioBanks[] = {GPIO_BANK0_BASE, GPIO_BANK1_BASE};

void gpio_walk_step(uint32_t bank, unsigned pin)
{
    wait_ticks_above(1);
    // Clears one bit and sets the other 31: pin 0 gives 0xfffffffe and pin 31 gives 0x7fffffff.
    // The wait comes first, so the previous pattern stays on the pins for its full time.
    mmio_write32(bank + gpio_reg::data, ~(1u << pin));
}

}  // namespace

void diag_adc()
{
    uart_puts("running ADC diagnostics...\r\n");
    uart_puts("press any key to quit!\r\n");
    adc_write(adc_reg::reg_14, 1);
    adc_write(adc_reg::power, 1);
    adc_write(adc_reg::control, 0);
    for (unsigned ch = 0; ch < kAdcChannels; ++ch)
        adc_write(adc_reg::data0 + 4 * ch, 0);

    uint32_t last[kAdcChannels] = {};
    // Forces the first reading out. Without it, four channels at zero would equal the initial
    // values in last and nothing would be shown.
    bool first = true;
    while (!uart_rx_ready()) {
        // The key is looked at once a round, so a key pressed during this wait takes effect after
        // the round's conversion.
        wait_ticks_above(2);
        adc_write(adc_reg::control, kAdcStart);
        while (!(adc_read(adc_reg::control) & kAdcDone))
            irq_point();
        uint32_t now[kAdcChannels];
        bool changed = first;
        for (unsigned ch = 0; ch < kAdcChannels; ++ch) {
            now[ch] = adc_read(adc_reg::data0 + 4 * ch);
            // Goes on after a change is found, because every channel's value must be stored for
            // the next comparison.
            changed = changed || now[ch] != last[ch];
            last[ch] = now[ch];
        }
        first = false;
        if (!changed)
            continue;
        for (unsigned ch = 0; ch < kAdcChannels; ++ch) {
            uart_puts(ch == 0 ? "[" : "] [");
            uart_put_dec(now[ch]);
        }
        // Returns to the start of the line without a new one, so the next reading overwrites this
        // one; the blanks cover digits left over when numbers get shorter.
        uart_puts("]          \r");
    }
    adc_write(adc_reg::reg_14, 1);
    adc_write(adc_reg::power, 0);
    uart_puts("\r\ndone!\r\n");
}

void diag_gpio()
{
    uart_puts("running gpio diagnostics ... ");
    uint32_t saved[2][kGpioSavedCount];
    // Both banks are saved before either is changed, so the restore at the end brings back the
    // state from before the test.
    for (unsigned b = 0; b < 2; ++b) {
        for (unsigned r = 0; r < kGpioSavedCount; ++r)
            saved[b][r] = mmio_read32(kGpioBanks[b] + kGpioSaved[r]);
    }
    for (uint32_t bank : kGpioBanks) {
        mmio_write32(bank + gpio_reg::afsel, 0);
        mmio_write32(bank + gpio_reg::mask, 0xffffffffu);
        mmio_write32(bank + gpio_reg::dir, 0xffffffffu);
        mmio_write32(bank + gpio_reg::reg_2c, 0xffffffffu);
    }
    // Raises all pins once both banks are set up, so the walk begins with no pin low.
    for (uint32_t bank : kGpioBanks)
        mmio_write32(bank + gpio_reg::data, 0xffffffffu);

    for (unsigned pin = 0; pin < 32; ++pin)
        gpio_walk_step(GPIO_BANK0_BASE, pin);
    for (unsigned pin = 0; pin < 32; ++pin)
        gpio_walk_step(GPIO_BANK1_BASE, pin);
    // The walk returns the way it came, making 4 x 32 = 128 steps. Testing before the decrement
    // lets the unsigned counter run from 31 to 0 and then stop.
    for (unsigned pin = 32; pin-- > 0;)
        gpio_walk_step(GPIO_BANK1_BASE, pin);
    for (unsigned pin = 32; pin-- > 0;)
        gpio_walk_step(GPIO_BANK0_BASE, pin);

    for (unsigned b = 0; b < 2; ++b) {
        for (unsigned r = 0; r < kGpioSavedCount; ++r)
            mmio_write32(kGpioBanks[b] + kGpioSaved[r], saved[b][r]);
    }
    uart_puts("done!\r\n");
}

void diag_ir()
{
    rct_set_ir_clock();
    gpio_set_hw_mode(IR_INPUT_PIN);
    uart_puts("running IR diagnostics...\r\n");
    uart_puts("press any key to quit!\r\n");
    mmio_write32(IR_BASE + ir_reg::control, kIrReset);
    mmio_write32(IR_BASE + ir_reg::control, kIrEnable);

    unsigned printed = 0;
    while (!uart_rx_ready()) {
        // A zero status means that no code has arrived; the loop then goes back to look at the
        // key.
        if (mmio_read32(IR_BASE + ir_reg::status) == 0) {
            irq_point();
            continue;
        }
        uart_put_dec(mmio_read32(IR_BASE + ir_reg::data));
        uart_puts(" ");
        // Counts first and tests afterwards, so the line ends after the 8th, 16th and following
        // multiples, not before the first code.
        if (++printed % DIAG_IR_PER_LINE == 0)
            uart_puts("\r\n");
    }
    mmio_write32(IR_BASE + ir_reg::control, 0);
    uart_puts("\r\ndone!\r\n");
}

void diag_mem()
{
    uart_puts("running memory test ...\r\n");
    // The range is fixed text and is not worked out from kMemFirst, so the two have to be changed
    // together.
    uart_puts("region 0xc0000000 - 0xc00fffff skipped\r\n");
    for (uint32_t r = kMemFirst; r <= kMemLast; r += kMemRegion) {
        uart_puts("testing 0x");
        uart_put_hex32(r);
        uart_puts(" - 0x");
        uart_put_hex32(r + kMemRegion - 1);
        uart_puts(" ... ");
        // Returns 0 when the region is good, otherwise the failing address. The two can't be
        // confused, as no tested region includes address 0.
        uint32_t bad = mem_test_range(r, kMemRegion);
        if (bad != 0) {
            uart_puts("\r\nmemory failure at 0x");
            uart_put_hex32(bad);
            uart_puts("!\r\n");
            // The first failure ends the whole test; later regions are not tried.
            return;
        }
        uart_puts("done\r\n");
    }
}
