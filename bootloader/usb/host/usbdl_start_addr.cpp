// The start step's code has no place in the simulated DRAM; a word of the
// bootloader's static area stands for it.
#include "bootloader/usb/usb_download.h"
#include "platform/hw.h"

namespace {

dram_static<uint32_t, 4> g_start_step;

}  // namespace

uint32_t usbdl_start_step_addr()
{
    return g_start_step.phys();
}
