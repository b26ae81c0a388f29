// Clock and reset controller: frequencies, PLL change, dividers, resets.
#include "platform/rct.h"

#include "platform/hw.h"
#include "platform/mmu.h"
#include "platform/pll_unit.h"
#include "platform/rct_access.h"
#include "platform/spin_wait.h"

using namespace rct_access;

namespace {

// PLL output for a word: (N + b6 + 1) x (D + 1) x 27 MHz / (S + 1), where b6
// is bit 6 of +0x104; the product wraps and is formed before the division.
uint32_t pll_hz(uint32_t word)
{
    // For 0x0f100100, N is 15 and S and D are 0: 16 x 27 MHz gives 432 MHz, and the core runs at
    // half of that.
    uint32_t n = (word >> 24) & 0x7f;
    uint32_t s = (word >> 16) & 0xf;
    uint32_t d = (word >> 12) & 0xf;
    uint32_t b6 = (rct_read(rct_reg::reg_104) >> 6) & 1;
    return (n + b6 + 1) * (d + 1) * RCT_REF_HZ / (s + 1);
}

bool pll_clocks_off()
{
    // Bit 31 is ignored: 0x80000000 alone still counts as on.
    return rct_read(rct_reg::pll_off) & 0x7fffffffu;
}

// The PLL locks within a millisecond; the wait gives up after 100 ms and
// the core runs on from whatever clock it has. Timed by spinning: the
// timers run on a clock from the PLL.
constexpr uint32_t kPllLockLimitUs = 100000;
// Set by wait_pll_ready and cleared by rct_pll_init; rct_set_pll on its own leaves it as it was.
bool g_pll_lock_failed = false;

void wait_pll_ready()
{
    g_pll_lock_failed =
        !spin_poll_us(kPllLockLimitUs, {64, 65536}, [] { return (rct_read(rct_reg::pll_status) & PLL_READY) != 0; });
}

}  // namespace

uint32_t rct_pll_freq(uint32_t word)
{
    // Bit 6 of +0x104 is read live even for a word passed in, so the same word can give different
    // answers.
    return pll_hz(word) / 2;
}

uint32_t rct_get_core_freq()
{
    if (pll_clocks_off())
        return 0;
    return rct_pll_freq(rct_read(rct_reg::pll));
}

uint32_t rct_get_dram_freq() { return rct_get_core_freq(); }
uint32_t rct_get_cf_freq() { return rct_get_core_freq(); }
uint32_t rct_get_core_freq_dup() { return rct_get_core_freq(); }

uint32_t rct_get_bus_freq()
{
    if (pll_clocks_off())
        return 0;
    return pll_hz(rct_read(rct_reg::pll)) / 4;
}

uint32_t rct_get_uart_freq() { return divide(RCT_REF_HZ, rct_read(rct_reg::uart_div)); }
uint32_t rct_get_ssi_freq() { return divide(rct_get_core_freq() / 2, rct_read(rct_reg::ssi_div)); }
uint32_t rct_get_ir_freq() { return divide(RCT_REF_HZ, rct_read(rct_reg::ir_div)); }
uint32_t rct_get_reg40_freq() { return divide(RCT_REF_HZ, rct_read(rct_reg::div_40)); }
uint32_t rct_get_reg48_freq() { return divide(rct_get_core_freq() / 2, rct_read(rct_reg::div_48)); }
// Only the low byte divides; rct_init's 0x10006 gives 27 MHz / 6 = 4.5 MHz.
uint32_t rct_get_reg9c_freq() { return divide(RCT_REF_HZ, rct_read(rct_reg::reg_9c) & 0xff); }

uint32_t rct_get_clk48_freq()
{
    // Twice the core clock is the PLL output. The upper half is masked off because clk48_write
    // keeps bit 24 set there.
    return divide(2 * rct_get_core_freq(), rct_read(rct_reg::clk48_div) & 0xffff);
}

uint32_t rct_get_audio_freq()
{
    static uint32_t audio_hz = AUDIO_HZ;
    return audio_hz;
}

void rct_init()
{
    rct_write(rct_reg::pll, rct_read(rct_reg::pll) | 0x100000u);
    // Bit 6 is clear here, so pll_hz adds nothing to N afterwards.
    rct_write(rct_reg::reg_104, 0x68300);
    rct_write(rct_reg::reg_100, 0x3f710000u);
    rct_write(rct_reg::reg_9c, 0x10006);
    rct_write(rct_reg::soft_reset, rct_read(rct_reg::soft_reset) & ~1u);
}

uint32_t rct_pll_init()
{
    g_pll_lock_failed = false;
    // The load bit may be set in the running word, so it is left out of the comparison; a PLL
    // already on target is not relocked.
    if ((rct_read(rct_reg::pll) & ~PLL_LOAD) != PLL_TARGET) {
        rct_set_pll(PLL_TARGET);
        wait_pll_ready();
    }
    uint32_t config = rct_get_boot_config();
    if (config & BOOT_CFG_SPI_FLASH)
        rct_write(rct_reg::reg_158, SPI_FLASH_BOOT_158);
    return config;
}

// rct_pll_write runs with the PLL relocking: it must not reach DRAM, so its
// unit is fetched into one instruction-cache way and locked there first.
void rct_set_pll(uint32_t word)
{
    // Dirty lines must reach DRAM before the data cache goes off, or later reads would miss their
    // contents.
    cache_flush_all();
    icache_disable();
    dcache_disable();
    cpu_write_control(cpu_read_control() & ~cp15_ctrl::mmu);
    // With the data cache off the word goes to memory, not into a dirty line. The load bit is
    // stripped because rct_pll_write first writes the plain word and then adds the bit.
    rct_pll_literal_store(word & ~PLL_LOAD);
    cpu_write_control(cpu_read_control() | cp15_ctrl::mmu);
    icache_enable();
    dcache_enable();
    int32_t way = icache_lock_range(rct_pll_unit_addr(), PLL_UNIT_LEN);
    rct_pll_write();
    // Overwrites the register with this way alone, which frees a way locked by an earlier change.
    // Starting with none locked, repeated changes thus alternate between ways 0 and 1 instead of
    // using up the ways.
    icache_set_lockdown(uint32_t(way));
}

bool rct_pll_lock_failed()
{
    return g_pll_lock_failed;
}

void rct_set_pll_wait(uint32_t word)
{
    rct_set_pll(word);
    wait_pll_ready();
}

uint32_t rct_clk48_divider(uint32_t core_hz)
{
    struct step {
        uint32_t above;
        uint32_t divider;
    };
    // The first match wins, so rows must stay in falling order. Each bound is one below its
    // frequency: 216000000 exceeds 215999999 and gets 10, while 215999999 falls through to 8.
    static constexpr step ladder[] = {
        {269999999u, 12}, {242999999u, 11}, {229999999u, 10},
        {215999999u, 10}, {182249999u, 8},  {134999999u, 6},
    };
    for (const step& s : ladder)
        if (core_hz > s.above)
            return s.divider;
    return 5;
}

void rct_set_clk48_div()
{
    clk48_write(rct_clk48_divider(rct_get_core_freq()));
}

void rct_set_uart_div() { rct_write(rct_reg::uart_div, 2); }
void rct_set_ssi_div() { rct_write(rct_reg::ssi_div, 1); }
void rct_set_ir_clock() { mmio_write16(RCT_BASE + rct_reg::ir_div, 0x800); }

void rct_reset_pulse()
{
    rct_write(rct_reg::reset_pulse, 0xf);
    cpu_spin(RESET_PULSE_SPIN);
    rct_write(rct_reg::reset_pulse, 0);
    cpu_spin(RESET_PULSE_SPIN);
}

void rct_soft_reset()
{
    // Writing 0 first makes bit 0 rise even if it was already set.
    rct_write(rct_reg::soft_reset, 0);
    rct_write(rct_reg::soft_reset, 1);
    // The chip resets under this loop.
    cpu_halt(0);
}

void rct_usb_clock_init()
{
    rct_usb_clock_setup(rct_get_core_freq());
}

void rct_usb_clock_setup(uint32_t core)
{
    constexpr uint32_t clock_fields = 0x1f00ffu;
    // Only these exact frequencies keep the other clock register bits, with the PHY written first.
    // Any other value, 216000001 included, overwrites the whole clock register and then sets the
    // PHY's low four bits to 1.
    if (core == 216000000u || core == 162000000u) {
        rct_write(rct_reg::usb_phy, rct_read(rct_reg::usb_phy) | 1);
        uint32_t setting = core == 216000000u ? 0x100012u : 0x1001bu;
        rct_write(rct_reg::usb_clock, (rct_read(rct_reg::usb_clock) & ~clock_fields) | setting);
        return;
    }
    rct_write(rct_reg::usb_clock, 0x100012u);
    rct_write(rct_reg::usb_phy, (rct_read(rct_reg::usb_phy) & ~0xfu) | 1);
}

void rct_usb_pll_on() { rct_write(rct_reg::usb_pll, rct_read(rct_reg::usb_pll) | 6); }
void rct_usb_pll_off() { rct_write(rct_reg::usb_pll, rct_read(rct_reg::usb_pll) & ~6u); }

void rct_usb_phy_resume()
{
    rct_write(rct_reg::usb_phy, rct_read(rct_reg::usb_phy) & ~0x20u);
    cpu_spin(USB_PHY_SPIN);
}

void rct_usb_phy_suspend() { rct_write(rct_reg::usb_phy, rct_read(rct_reg::usb_phy) | 0x20); }
void rct_usb_delay() { cpu_spin(USB_PHY_SPIN); }

void flash_ctl_init()
{
    mmio_write32(FLASH_CTL_REG, mmio_read32(FLASH_CTL_REG) & ~2u);
}

void get_version_triple(uint32_t* a, uint32_t* b, uint32_t* c)
{
    *a = 2;
    *b = 1;
    *c = 0;
}

void rct_usb_stub_a() {}
void rct_usb_stub_b() {}
void rct_usb_stub_c() {}
void rct_stub() {}
void rct_stub_a() {}
void rct_stub_b() {}
void rct_stub_c() {}
void rct_stub_d() {}
void rct_stub_e() {}
int32_t rct_stub_zero_a() { return 0; }
int32_t rct_stub_zero_b() { return 0; }
