// Clock and reset controller: boot straps, PLL, clock dividers, resets and
// the USB clock bits.
#pragma once

#include <cstdint>

#include "platform/cpu_bits.h"  // RCT_BASE

namespace rct_reg {
inline constexpr uint32_t pll = 0x00;
inline constexpr uint32_t pll_off = 0x04;  // bits 30:0 non-zero: PLL clocks read as 0
inline constexpr uint32_t clk48_div = 0x0c;
inline constexpr uint32_t clock_div = 0x10;
inline constexpr uint32_t pll_status = 0x2c;
inline constexpr uint32_t straps = 0x34;
inline constexpr uint32_t uart_div = 0x38;
inline constexpr uint32_t ssi_div = 0x3c;
inline constexpr uint32_t div_40 = 0x40;
inline constexpr uint32_t ir_div = 0x44;
inline constexpr uint32_t div_48 = 0x48;
inline constexpr uint32_t usb_pll = 0x50;
inline constexpr uint32_t soft_reset = 0x68;
inline constexpr uint32_t reset_pulse = 0x74;
inline constexpr uint32_t usb_clock = 0x7c;
inline constexpr uint32_t usb_phy = 0x88;
inline constexpr uint32_t reg_9c = 0x9c;
inline constexpr uint32_t reg_100 = 0x100;
inline constexpr uint32_t reg_104 = 0x104;
inline constexpr uint32_t reg_158 = 0x158;
}  // namespace rct_reg

// Strap register bits.
namespace strap {
inline constexpr uint32_t boot_alt = 0x0001;    // flash select 2 instead of 1
inline constexpr uint32_t bit8 = 0x0100;        // copied to boot_config bit 15
inline constexpr uint32_t boot_sel = 0x0400;    // flash select non-zero
inline constexpr uint32_t spi_flash = 0x0800;
inline constexpr uint32_t sm_sel_lo = 0x1000;   // sector-media select, low bit
inline constexpr uint32_t sm_sel_hi = 0x2000;   // sector-media select, high bit
inline constexpr uint32_t eth = 0x8000;         // Ethernet MAC fitted
}  // namespace strap

// boot_config bits.
inline constexpr uint32_t BOOT_CFG_FLASH_SEL_MASK = 0x3;
inline constexpr uint32_t BOOT_CFG_SPI_FLASH = 0x4;
inline constexpr uint32_t BOOT_CFG_SM_SEL2 = 0x10;  // sector-media select 2 (high bit only)
inline constexpr uint32_t BOOT_CFG_SM_SEL1 = 0x20;  // sector-media select 1 (low bit only)
inline constexpr uint32_t BOOT_CFG_SM_SEL0 = 0x40;  // sector-media select 0
inline constexpr uint32_t BOOT_CFG_SM_SEL3 = 0x80;  // sector-media select 3
inline constexpr uint32_t BOOT_CFG_SM_MASK = 0x1f0;
inline constexpr uint32_t BOOT_CFG_STRAP8 = 0x8000;

// Decodes the strap register, read afresh (boot_config.cpp). The first
// stage's decoder (boot_config_bst.cpp) leaves out the sector-media bits.
uint32_t rct_get_boot_config();
// Strap bit 15 alone: 1 when the Ethernet MAC is fitted.
uint32_t rct_get_strap15();

inline constexpr uint32_t RCT_REF_HZ = 27000000u;
inline constexpr uint32_t PLL_TARGET = 0x0f100100u;
inline constexpr uint32_t PLL_READY = 0x40;  // pll_status bit 6
inline constexpr uint32_t RESET_PULSE_SPIN = 65535;
inline constexpr uint32_t USB_PHY_SPIN = 65536;
inline constexpr uint32_t SPI_FLASH_BOOT_158 = 0x5ef2;
inline constexpr uint32_t AUDIO_HZ = 12288000u;

// The control register of the CompactFlash block, outside the controller.
inline constexpr uint32_t FLASH_CTL_REG = 0x60001000u;

// Frequencies in Hz from the live registers.
uint32_t rct_pll_freq(uint32_t word);
uint32_t rct_get_core_freq();
uint32_t rct_get_dram_freq();
uint32_t rct_get_cf_freq();
uint32_t rct_get_core_freq_dup();
uint32_t rct_get_bus_freq();
uint32_t rct_get_uart_freq();
uint32_t rct_get_ssi_freq();
uint32_t rct_get_ir_freq();
uint32_t rct_get_reg40_freq();
uint32_t rct_get_reg48_freq();
uint32_t rct_get_reg9c_freq();
uint32_t rct_get_clk48_freq();
uint32_t rct_get_audio_freq();

void rct_init();
uint32_t rct_pll_init();
void rct_set_pll(uint32_t word);
void rct_set_pll_wait(uint32_t word);
// True when the wait after the last PLL change gave up before the PLL
// reported ready.
bool rct_pll_lock_failed();
// Runs from locked instruction-cache lines: loads its literal, writes the
// PLL word, then the word with the load bit, and waits in a register loop.
extern "C" void rct_pll_write();
void rct_set_clk48_div();
// The 48 MHz clock divider that rct_set_clk48_div picks for a core frequency.
uint32_t rct_clk48_divider(uint32_t core_hz);
void rct_set_uart_div();
void rct_set_ssi_div();
void rct_set_ir_clock();
void rct_reset_pulse();
[[noreturn]] void rct_soft_reset();
void rct_usb_clock_init();
// The USB clock set-up of rct_usb_clock_init for a given core frequency.
void rct_usb_clock_setup(uint32_t core_hz);
void rct_usb_pll_on();
void rct_usb_pll_off();
void rct_usb_phy_resume();
void rct_usb_phy_suspend();
void rct_usb_delay();
void flash_ctl_init();
void get_version_triple(uint32_t* a, uint32_t* b, uint32_t* c);

// Empty operations.
void rct_usb_stub_a();
void rct_usb_stub_b();
void rct_usb_stub_c();
void rct_stub();
void rct_stub_a();
void rct_stub_b();
void rct_stub_c();
void rct_stub_d();
void rct_stub_e();
int32_t rct_stub_zero_a();
int32_t rct_stub_zero_b();
