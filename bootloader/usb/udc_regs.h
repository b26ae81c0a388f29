// Register map of the USB 2.0 device controller.
#pragma once

#include <cstdint>

inline constexpr uint32_t UDC_BASE = 0x60006000u;

namespace udc_reg {
inline constexpr uint32_t dev_cfg = 0x400;
inline constexpr uint32_t dev_ctrl = 0x404;
}  // namespace udc_reg

// Device control: soft disconnect.
inline constexpr uint32_t UDC_CTRL_SOFT_DISCONNECT = 0x400;
// Device configuration while soft-disconnected.
inline constexpr uint32_t UDC_CFG_DISCONNECTED = 4;

// Endpoint registers: IN endpoint n at UDC_BASE + 0x20 * n, OUT endpoint n
// at UDC_BASE + 0x200 + 0x20 * n.
inline constexpr uint32_t UDC_IN_EP_BASE = UDC_BASE;
inline constexpr uint32_t UDC_OUT_EP_BASE = UDC_BASE + 0x200u;
inline constexpr uint32_t UDC_EP_STRIDE = 0x20u;
// Endpoint-information register of slot s at UDC_BASE + 0x504 + 4 * s.
inline constexpr uint32_t UDC_EP_INFO_BASE = UDC_BASE + 0x504u;

namespace udc_epreg {
inline constexpr uint32_t ctrl = 0x00;
inline constexpr uint32_t status = 0x04;
inline constexpr uint32_t bufsize = 0x08;
inline constexpr uint32_t maxpkt = 0x0c;
inline constexpr uint32_t setup_ptr = 0x10;
inline constexpr uint32_t desc_ptr = 0x14;
}  // namespace udc_epreg

namespace udc_reg {
inline constexpr uint32_t dev_status = 0x408;
inline constexpr uint32_t dev_int = 0x40c;
inline constexpr uint32_t dev_int_mask = 0x410;
inline constexpr uint32_t ep_int = 0x414;
inline constexpr uint32_t ep_int_mask = 0x418;
}  // namespace udc_reg

// Endpoint control.
inline constexpr uint32_t UDC_EP_STALL = 0x1;
inline constexpr uint32_t UDC_EP_POLL = 0x8;
inline constexpr uint32_t UDC_EP_TYPE_BULK = 0x20;
inline constexpr uint32_t UDC_EP_SET_NAK = 0x80;
inline constexpr uint32_t UDC_EP_CLEAR_NAK = 0x100;
// Endpoint status (write 1 to clear).
inline constexpr uint32_t UDC_STS_OUT_MASK = 0x30;
inline constexpr uint32_t UDC_STS_OUT_DATA = 0x10;
inline constexpr uint32_t UDC_STS_SETUP = 0x20;
inline constexpr uint32_t UDC_STS_IN_TOKEN = 0x40;
inline constexpr uint32_t UDC_STS_BNA = 0x80;
inline constexpr uint32_t UDC_STS_HOST_ERROR = 0x200;
inline constexpr uint32_t UDC_STS_TX_DONE = 0x400;
inline constexpr uint32_t UDC_STS_BIT25 = 0x2000000;
// Device configuration and control.
inline constexpr uint32_t UDC_CFG_SETUP = 0x68;
inline constexpr uint32_t UDC_CFG_INFO_DONE = 0x20000;
inline constexpr uint32_t UDC_CTRL_SETUP = 0x7030c;
inline constexpr uint32_t UDC_CTRL_VBUS = 0x1;
inline constexpr uint32_t UDC_CTRL_RX_DMA = 0x4;
inline constexpr uint32_t UDC_CTRL_TX_DMA = 0x8;
inline constexpr uint32_t UDC_CTRL_CSR_DONE = 0x2000;
// Device status: enumerated speed.
inline constexpr uint32_t UDC_STATUS_SPEED_SHIFT = 13;
inline constexpr uint32_t UDC_SPEED_HIGH = 0;
inline constexpr uint32_t UDC_SPEED_FULL = 1;
// Device interrupts.
inline constexpr uint32_t UDC_INT_SET_CONFIG = 0x1;
inline constexpr uint32_t UDC_INT_SET_INTERFACE = 0x2;
inline constexpr uint32_t UDC_INT_ENUM_DONE = 0x40;
inline constexpr uint32_t UDC_INT_ALL = 0x7f;
inline constexpr uint32_t UDC_INT_OPEN_MASK = 0xffffffbcu;
// Endpoint interrupts: IN endpoints in bits 0-2, OUT endpoints in 16-18.
inline constexpr uint32_t UDC_EPINT_IN0 = 0x1;
inline constexpr uint32_t UDC_EPINT_IN1 = 0x2;
inline constexpr uint32_t UDC_EPINT_IN_MASK = 0x7;
inline constexpr uint32_t UDC_EPINT_OUT0 = 0x10000;
inline constexpr uint32_t UDC_EPINT_OUT1 = 0x20000;
inline constexpr uint32_t UDC_EPINT_OUT_MASK = 0x70000;
inline constexpr uint32_t UDC_EPINT_ALL = 0xffffffffu;
inline constexpr uint32_t UDC_EPINT_OPEN_MASK = 0xfffcfffcu;
// Endpoint-information register: max packet size in bits 19-31.
inline constexpr uint32_t UDC_INFO_MAXPKT_SHIFT = 19;
