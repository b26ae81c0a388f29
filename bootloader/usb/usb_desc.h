// The device's descriptors and the control-IN half of endpoint 0.
#pragma once

#include <cstdint>

#include "bootloader/usb/udc.h"

// A build setting (KESTREL_USB_VENDOR_ID).
inline constexpr uint16_t USB_VENDOR_ID = USB_VENDOR_ID_VALUE;
inline constexpr uint16_t USB_PRODUCT_ID = 0x0001;

inline constexpr uint32_t USB_DEVICE_DESC_LEN = 18;
inline constexpr uint32_t USB_CONFIG_DESC_LEN = 32;
inline constexpr uint32_t USB_QUALIFIER_DESC_LEN = 10;
inline constexpr uint32_t USB_STRING_DESCS = 4;

extern const uint8_t usb_device_desc[USB_DEVICE_DESC_LEN];
extern const uint8_t usb_config_desc_hs[USB_CONFIG_DESC_LEN];
extern const uint8_t usb_config_desc_fs[USB_CONFIG_DESC_LEN];
extern const uint8_t usb_qualifier_desc[USB_QUALIFIER_DESC_LEN];
// Device, both configurations, qualifier, strings 0-3.
extern const uint8_t* const usb_desc_table[8];

// Picks the reply to the GET_DESCRIPTOR in udc_ctx.setup and queues it.
void udc_get_descriptor();
// Sends the next packet of a queued control reply and arms endpoint 0 OUT
// for the status stage.
void usbdl_ep0_send_step(volatile usb_req& entry);
