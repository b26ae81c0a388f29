#include "bootloader/usb/usb_phy.h"

#include "bootloader/usb/udc_regs.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/rct.h"

uint32_t usb_ext_osc = 0;

namespace {

constexpr uint32_t kPhySettleRounds = 256;
constexpr uint32_t kPllSettleRounds = 65536;
// Level-triggered, active high.
constexpr uint32_t kVbusLineType = 4;

void disconnect_if_vbus()
{
    vic_set_type(VIC_IRQ_VBUS, kVbusLineType);
    if (mmio_read32(VIC_BASE + vic_reg::raw_status) & (1u << VIC_IRQ_VBUS)) {
        mmio_write32(UDC_BASE + udc_reg::dev_ctrl, UDC_CTRL_SOFT_DISCONNECT);
        mmio_write32(UDC_BASE + udc_reg::dev_cfg, UDC_CFG_DISCONNECTED);
    }
}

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
    disconnect_if_vbus();
}

void usb_phy_reset()
{
    usb_phy_init();
    disconnect_if_vbus();
    rct_usb_pll_off();
}
