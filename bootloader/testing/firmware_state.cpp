// The bootloader's state that outlives a test in one process, put back as
// it is at start-up before each test: counters, open devices, the network
// interface and the USB download's flags.
#include <cstring>

#include "bootloader/net/net.h"
#include "bootloader/usb/udc.h"
#include "bootloader/usb/usbdl.h"
#include "media/sector_media.h"
#include "media/spi_flash.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "sim/testing/board_fixture.h"

void sim::testing::reset_firmware_state()
{
    for (uint32_t n = 1; n <= 3; ++n)
        ticks_reset(n);
    for (int id = 0; id < EEPROM_DEVICES; ++id)
        *eeprom_get_dev(id) = eeprom_dev{};
    *sm_get_media() = sm_media{};
    std::memset(static_cast<void*>(netif()), 0, sizeof(net_iface));
    udp_init();
    usb_active = 0;
    rx_state = RX_STATE_CMD;
    usbdl_spin_count = 0;
    usbdl_spin_index = 0;
}
