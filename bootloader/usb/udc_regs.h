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
