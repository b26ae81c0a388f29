/*
 * Switches the USB PLL on unless usb_ext_osc is set, lets it settle and soft-disconnects; the
 * reset repeats all that and leaves the PLL off, external oscillator or not.
 */
#include "bootloader/usb/usb_phy.h"

#include "bootloader/usb/udc.h"
#include "platform/hw.h"
#include "platform/rct.h"

uint32_t usb_ext_osc = 0;

namespace {

constexpr uint32_t kPhySettleRounds = 256;
constexpr uint32_t kPllSettleRounds = 65536;

}  // namespace

void usb_phy_init()
{
    rct_usb_stub_b();
    cpu_spin(kPhySettleRounds);
    if (usb_ext_osc != 0)
        rct_usb_stub_a();
    else
        rct_usb_pll_on();
    cpu_spin(kPllSettleRounds);
    usb_soft_disconnect_if_vbus();
}

void usb_phy_reset()
{
    usb_phy_init();
    usb_soft_disconnect_if_vbus();
    rct_usb_pll_off();
}
