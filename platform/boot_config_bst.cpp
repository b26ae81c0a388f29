// The first stage's boot-device straps: no sector-media bits.
#include "platform/boot_straps.h"
#include "platform/hw.h"
#include "platform/rct.h"

uint32_t rct_get_boot_config()
{
    return boot_config_from_straps(mmio_read32(RCT_BASE + rct_reg::straps), [](uint32_t) { return 0u; });
}
