// Polled driver of the synchronous serial (SPI) controller: one settings
// record per chip select, and transfers that program the whole controller,
// run by polling and end with the chip deselected and the controller off.
#pragma once

#include <cstdint>

inline constexpr uint32_t SPI_BASE = 0x70002000u;
inline constexpr uint8_t SPI_CS_COUNT = 8;
inline constexpr uint8_t SPI_MODE_MAX = 8;

namespace spi_reg {
inline constexpr uint32_t ctrl0 = 0x00;
inline constexpr uint32_t ctrl1 = 0x04;
inline constexpr uint32_t enable = 0x08;
inline constexpr uint32_t mw_ctrl = 0x0c;
inline constexpr uint32_t chip_select = 0x10;
inline constexpr uint32_t baud = 0x14;
inline constexpr uint32_t tx_threshold = 0x18;
inline constexpr uint32_t rx_threshold = 0x1c;
inline constexpr uint32_t rx_level = 0x24;
inline constexpr uint32_t status = 0x28;
inline constexpr uint32_t int_mask = 0x2c;
inline constexpr uint32_t int_status = 0x30;
inline constexpr uint32_t int_clear = 0x48;
inline constexpr uint32_t data = 0x60;
}  // namespace spi_reg

namespace spi_status {
inline constexpr uint32_t busy = 0x1;
inline constexpr uint32_t tx_not_full = 0x2;
inline constexpr uint32_t tx_empty = 0x4;
inline constexpr uint32_t rx_not_empty = 0x8;
}  // namespace spi_status

namespace spi_format {
inline constexpr uint8_t motorola = 0;
inline constexpr uint8_t ti = 1;
inline constexpr uint8_t microwire = 2;
}  // namespace spi_format

// Poll limits: the idle wait, and empty polls of a receive loop. The final
// wait is bounded by the time the frames still queued take.
inline constexpr uint32_t SPI_IDLE_POLLS = 1000000;
inline constexpr uint32_t SPI_EMPTY_POLLS = 32768;
// Bound of the wait for room in the transmit FIFO: ten times one 16-bit
// frame at the slowest serial clock (divisor 65534 at 108 MHz).
inline constexpr uint32_t SPI_TX_ROOM_LIMIT_US = 100000;
inline constexpr uint16_t SPI_FILLER = 0xffff;

struct spi_cfg {
    uint8_t mode;
    uint8_t clk_polarity;
    uint8_t clk_phase;
    uint8_t frame_format;
    uint8_t data_frame_size;
    uint8_t ctrl_frame_size;
    uint16_t baud_div;
    uint8_t mw_handshake;
    uint8_t mw_direction;
    uint8_t mw_sequential;
};

// GPIO pin of each chip select.
inline constexpr uint8_t spi_cs_pins[SPI_CS_COUNT] = {5, 6, 48, 49, 77, 78, 79, 80};

void spi_init();
// frame: bits 3-0 data frame size - 1, bits 7-4 Microwire control frame
// size - 1. hz 0xffffffff asks for divisor 0.
void spi_config(uint8_t id, uint8_t mode, uint8_t frame, uint32_t hz);
int spi_write(uint8_t id, const uint16_t* frames, uint16_t count);
int spi_read(uint8_t id, uint16_t* frames, uint16_t count);
// rx[i] is the frame that came in while frame i of the stream went out; the
// stream is tx followed by filler frames up to max(ntx, nrx).
int spi_write_read(uint8_t id, const uint16_t* tx, uint16_t* rx, uint16_t ntx, uint16_t nrx);
void spi_stub();
// The settings of a chip select (ids 0-7), as spi_config left them.
const spi_cfg* spi_get_cfg(uint8_t id);
