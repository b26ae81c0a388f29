// Shared by the flash driver's files: status polls, command transfers, the
// frame buffer, the chip select, the bus-type message and the walk over a
// range by units; and the two steps that each executable's flash variant
// supplies.
#pragma once

#include <cstdint>

#include "media/spi_flash.h"
#include "platform/uart.h"

namespace eeprom_detail {
// Polls the status until (status & mask) == want; false, with a message,
// when the flash does not get there within limit_ms.
bool wait_status(eeprom_dev* dev, uint32_t mask, uint32_t want, uint32_t limit_ms);
bool bus_ok(eeprom_dev* dev, const char* message);
// A command of one frame.
int send_command(eeprom_dev* dev, uint8_t op);
// Puts the address bytes after frames[0]; the frame count, or 0 for an
// address width other than 2 or 3.
uint32_t put_address(const eeprom_dev* dev, uint16_t* frames, uint32_t addr);
bool open_if_needed(int id);
bool sector_range_ok(const eeprom_dev* dev, uint32_t sector, uint32_t count);

// What this executable's flash variant adds to the read path: the write and
// erase operations of a descriptor, and the wait after opening.
void fill_program_ops(eeprom_dev* dev);
void settle_after_open();

// Wait limits in milliseconds, several times the datasheet maxima.
inline constexpr uint32_t kProgramLimitMs = 200;
inline constexpr uint32_t kWriteEnableLimitMs = 10;
inline constexpr uint32_t kSectorEraseLimitMs = 2000;
inline constexpr uint32_t kBlockEraseLimitMs = 8000;
inline constexpr uint32_t kChipEraseLimitMs = 400000;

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
