// Shared by the flash driver's files: the frame buffer, the chip select,
// the bus-type message and the walk over a range by units.
#pragma once

#include <cstdint>

#include "media/spi_flash.h"
#include "platform/uart.h"

namespace eeprom_detail {

// Frames of the largest transfer: a READ of a whole read block.
inline constexpr uint32_t kFrameBufFrames = 1 + 3 + EEPROM_PBLOCK_SIZE;
static_assert(EEPROM_PPAGE_SIZE <= EEPROM_PBLOCK_SIZE, "a page program fits the frame buffer");
extern uint16_t g_frames[kFrameBufFrames];

inline constexpr char kBusTypeLine[] = "unsupport eeprom bus type.\r\n";

inline uint8_t cs(const eeprom_dev* dev)
{
    return uint8_t(dev->spi_id);
}

// A range split at unit boundaries: a head up to the next boundary,
// whole blocks, a tail.
struct split {
    uint32_t head, blocks, tail;
};

inline split split_range(uint32_t addr, uint32_t len, uint32_t unit)
{
    split s{};
    s.head = addr % unit == 0 ? 0 : unit - addr % unit;
    if (len < s.head) {
        s.head = len;
        return s;
    }
    s.blocks = (len - s.head) / unit;
    s.tail = (len - s.head) % unit;
    return s;
}

// The messages that name a failed segment.
struct segment_names {
    const char* head;  // a whole line
    const char* body;  // followed by the index and ") failed"
    const char* tail;
};

// Runs op over the head, each whole unit and the tail of a range, in order;
// the first failure prints its segment's line and is the result.
template <class Op>
int for_each_segment(uint32_t addr, uint32_t len, uint32_t unit, const segment_names& names, Op op)
{
    split s = split_range(addr, len, unit);
    uint32_t done = 0;
    if (s.head > 0) {
        int r = op(0, s.head);
        if (r != 0) {
            uart_puts(names.head);
            return r;
        }
        done = s.head;
    }
    for (uint32_t i = 0; i < s.blocks; ++i, done += unit) {
        int r = op(done, unit);
        if (r != 0) {
            uart_puts(names.body);
            uart_put_dec(i);
            uart_puts(") failed\r\n");
            return r;
        }
    }
    if (s.tail > 0) {
        int r = op(done, s.tail);
        if (r != 0) {
            uart_puts(names.tail);
            return r;
        }
    }
    return 0;
}

}  // namespace eeprom_detail
