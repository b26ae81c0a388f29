/*
 * Returns the linked address of usbdl_start_image as a 32-bit number.
 */
#include "bootloader/usb/usb_download.h"

uint32_t usbdl_start_step_addr()
{
    return reinterpret_cast<uint32_t>(&usbdl_start_image);
}
