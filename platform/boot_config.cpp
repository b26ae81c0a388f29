// Boot-device straps, with the sector-media select.
#include "platform/boot_straps.h"
#include "platform/hw.h"
#include "platform/rct.h"

namespace {

// One sector-media bit by strap bits 13 and 12.
uint32_t sm_select(uint32_t s)
{
    switch (s & (strap::sm_sel_hi | strap::sm_sel_lo)) {
    case strap::sm_sel_hi | strap::sm_sel_lo: return BOOT_CFG_SM_SEL3;
    case strap::sm_sel_hi: return BOOT_CFG_SM_SEL2;
    case strap::sm_sel_lo: return BOOT_CFG_SM_SEL1;
    default: return BOOT_CFG_SM_SEL0;
    }
}

}  // namespace

uint32_t rct_get_boot_config()
{
    return boot_config_from_straps(mmio_read32(RCT_BASE + rct_reg::straps), sm_select);
}

uint32_t rct_get_strap15()
{
    return (mmio_read32(RCT_BASE + rct_reg::straps) >> 15) & 1;
}
