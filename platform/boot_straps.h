// The strap register's boot-device bits as boot_config bits, shared by the
// executables' decoders; media(s) gives the sector-media bits that go with
// the SPI flash.
#pragma once

#include <cstdint>

#include "platform/rct.h"

template <class Media>
uint32_t boot_config_from_straps(uint32_t s, Media media)
{
    uint32_t w = 0;
    if (s & strap::boot_sel)
        w = (s & strap::boot_alt) ? 2 : 1;
    if ((s & strap::spi_flash) || !(s & (strap::boot_sel | strap::spi_flash)))
        w |= BOOT_CFG_SPI_FLASH | media(s);
    if (s & strap::bit8)
        w |= BOOT_CFG_STRAP8;
    return w;
}
