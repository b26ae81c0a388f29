// USB PHY and PLL power before the device controller is used.
#pragma once

#include <cstdint>

// Set by "usbdl ext": the USB clock comes from an external oscillator.
extern uint32_t usb_ext_osc;

// Clock and PHY power-up, then a soft disconnect when a host is attached.
void usb_phy_init();
// The same, then the USB PLL off: the device stays detached until a download.
void usb_phy_reset();
