// Boot-device straps.
#include "platform/hw.h"
#include "platform/rct.h"

namespace {

#if !defined(KESTREL_IMAGE_BST)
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
#endif

}  // namespace

uint32_t rct_get_boot_config()
{
    uint32_t s = mmio_read32(RCT_BASE + rct_reg::straps);
    uint32_t w = 0;
    if (s & strap::boot_sel)
        w = (s & strap::boot_alt) ? 2 : 1;
    if ((s & strap::spi_flash) || !(s & (strap::boot_sel | strap::spi_flash))) {
        w |= BOOT_CFG_SPI_FLASH;
#if !defined(KESTREL_IMAGE_BST)
        w |= sm_select(s);
#endif
    }
    if (s & strap::bit8)
        w |= BOOT_CFG_STRAP8;
    return w;
}

uint32_t rct_get_strap15()
{
    return (mmio_read32(RCT_BASE + rct_reg::straps) >> 15) & 1;
}
