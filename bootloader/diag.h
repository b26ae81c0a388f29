// Interactive hardware diagnostics of the diag command.
#pragma once

#include <cstdint>

inline constexpr uint32_t ADC_BASE = 0x7000d000u;
inline constexpr uint32_t IR_BASE = 0x70006000u;

namespace adc_reg {
inline constexpr uint32_t control = 0x00;
inline constexpr uint32_t data0 = 0x04;  // channels 1-3 follow at 4-byte steps
inline constexpr uint32_t reg_14 = 0x14;
inline constexpr uint32_t power = 0x18;
}  // namespace adc_reg

namespace ir_reg {
inline constexpr uint32_t control = 0x00;
inline constexpr uint32_t status = 0x04;
inline constexpr uint32_t data = 0x08;
}  // namespace ir_reg

// The GPIO pin of the infrared receiver's input.
inline constexpr uint32_t IR_INPUT_PIN = 35;
// Codes per line of the IR test's output.
inline constexpr unsigned DIAG_IR_PER_LINE = 8;

// ADC channels until a key is waiting; the key stays unread.
void diag_adc();
// Walks a low level across the pins of GPIO banks 0 and 1.
void diag_gpio();
// Decoded infrared codes until a key is waiting; the key stays unread.
void diag_ir();
// Pattern test of DRAM above the bootloader's first megabyte.
void diag_mem();
