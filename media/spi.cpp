#include "media/spi.h"

#include "platform/gpio.h"
#include "platform/hw.h"
#include "platform/irq.h"
#include "platform/rct.h"
#include "platform/spin_wait.h"
#include "platform/uart.h"

namespace {

constexpr uint32_t kModeTxRx = 0;
constexpr uint32_t kModeTxOnly = 1;
constexpr uint32_t kModeRxOnly = 2;
// Also the number of frames queued ahead, so that a stream has a reserve before refilling starts.
constexpr uint32_t kFifoDepth = 16;

constexpr uint32_t kIntTxOverflow = 0x02;
constexpr uint32_t kIntRxErrors = 0x1c;  // underflow, overflow, full

constexpr uint32_t kMwHandshake = 0x4;
constexpr uint32_t kMwTransmit = 0x2;

// Hardware-function register of the bank of pins 64 and up.
constexpr uint32_t kBank2HwMode = GPIO_BANK2_BASE + gpio_reg::afsel;

// Indexed by chip select and all zero until spi_config fills an entry. Ids must pass bad_id or an
// equal check before they index it.
spi_cfg g_cfg[SPI_CS_COUNT];

uint32_t reg_read(uint32_t r)
{
    return mmio_read32(SPI_BASE + r);
}

void reg_write(uint32_t r, uint32_t v)
{
    mmio_write32(SPI_BASE + r, v);
}

bool is_microwire(const spi_cfg& c)
{
    return c.frame_format == spi_format::microwire;
}

// Reads status until busy clears; true when it did within the limit.
bool wait_idle()
{
    // The bound is a number of reads, not a time, so no timer is needed.
    for (uint32_t i = 0; i < SPI_IDLE_POLLS; ++i)
        if ((reg_read(spi_reg::status) & spi_status::busy) == 0)
            return true;
    return false;
}

// The part of the setup that depends on the kind of transfer; the rest comes from g_cfg.
struct setup_args {
    uint32_t transfer_mode;
    uint32_t tx_threshold;
    uint32_t rx_threshold;
    uint32_t int_mask;
};

// Programs the whole controller from the chip select's settings.
void spi_set_reg(uint8_t id, const setup_args& a)
{
    spi_cfg& c = g_cfg[id];
    // A controller that stays busy is reported, then switched off and set up again all the same.
    if (!wait_idle()) {
        uart_puts("SPI hanged!");
        uart_puts("Disable the SPI module!\r\n");
    }
    // Off while the settings change and on again only when all are in, so no frame goes out under
    // a mixture of old and new ones.
    reg_write(spi_reg::enable, 0);
    // Example: SPI mode 3 with 8-bit frames, sending and receiving, gives 0x80 | 0x40 | 7 = 0xc7.
    reg_write(spi_reg::ctrl0, (uint32_t(c.ctrl_frame_size) << 12) | (a.transfer_mode << 8) |
                                  (uint32_t(c.clk_polarity) << 7) | (uint32_t(c.clk_phase) << 6) |
                                  (uint32_t(c.frame_format) << 4) | c.data_frame_size);
    if (is_microwire(c)) {
        bool transmit = a.transfer_mode == kModeTxOnly;
        reg_write(spi_reg::mw_ctrl, (c.mw_handshake ? kMwHandshake : 0) | (transmit ? kMwTransmit : 0) |
                                        c.mw_sequential);
        c.mw_direction = transmit ? 1 : 0;
    }
    reg_write(spi_reg::baud, c.baud_div);
    reg_write(spi_reg::tx_threshold, a.tx_threshold);
    reg_write(spi_reg::rx_threshold, a.rx_threshold);
    reg_write(spi_reg::int_mask, a.int_mask);
    reg_write(spi_reg::enable, 1);
}

// Beside the interrupt flags of spi_end: frames stayed in the transmit
// FIFO, so the chip never got the whole stream.
constexpr uint32_t kNotDrained = 1u << 31;

// Bound of the final wait: twice the time that a full transmit FIFO and the
// frame on the wire take at the chip select's serial clock (the slowest one
// for divisor 0), and 10 us more.
uint32_t drain_limit_us(const spi_cfg& c)
{
    uint64_t clk = rct_get_ssi_freq();
    if (clk == 0)
        return SPI_TX_ROOM_LIMIT_US;
    uint64_t div = c.baud_div != 0 ? c.baud_div : 0xfffe;
    uint64_t bits = (c.data_frame_size > c.ctrl_frame_size ? c.data_frame_size : c.ctrl_frame_size) + 1u;
    uint64_t frame_ns = bits * div * 1000000000u / clk;
    return uint32_t(2 * (kFifoDepth + 1) * frame_ns / 1000 + 10);
}

// Waits for the stream to drain, takes the flags (with kNotDrained when
// frames are left), deselects and disables.
uint32_t spi_end(const spi_cfg& c)
{
    uint32_t st = 0;
    bool drained = spin_poll_us(drain_limit_us(c), {64, 64}, [&] {
        st = reg_read(spi_reg::status);
        return (st & spi_status::tx_empty) && !(st & spi_status::busy);
    });
    if (st & spi_status::busy) {
        uart_puts("SPI hanged!\r\n");
        uart_puts("Disable the SPI module!\r\n");
    } else if (!drained) {
        uart_puts("SPI transmit FIFO did not drain\r\n");
    }
    uint32_t flags = reg_read(spi_reg::int_status);
    if (!(st & spi_status::tx_empty))
        flags |= kNotDrained;
    reg_read(spi_reg::int_clear);
    reg_write(spi_reg::chip_select, 0);
    reg_write(spi_reg::enable, 0);
    return flags;
}

// Waits for room for the next frame of a stream; false, with a message,
// when none comes within the bound. A transmit FIFO found empty before the
// last frame is pushed means the stream may have broken off (the chip
// deselected between frames): false too. Polls are less than a microsecond
// apart, far less than the frames still queued take to go out.
bool wait_tx_room()
{
    uint32_t st = 0;
    // The poll leaves its last status in st, so both tests judge the same sample. A transmit FIFO
    // that empties a moment later is not mistaken for a break.
    if (!spin_poll_us(SPI_TX_ROOM_LIMIT_US, {1, 64},
                      [&] { return ((st = reg_read(spi_reg::status)) & spi_status::tx_not_full) != 0; })) {
        uart_puts("SPI transmit FIFO stalled\r\n");
        return false;
    }
    if (st & spi_status::tx_empty) {
        uart_puts("SPI transmit FIFO ran dry\r\n");
        return false;
    }
    return true;
}

void select(uint8_t id)
{
    // One bit per chip select, so id 2 writes 4. Where frames are already queued, this is what
    // lets the stream start.
    reg_write(spi_reg::chip_select, 1u << id);
}

bool bad_id(uint8_t id)
{
    if (id < SPI_CS_COUNT)
        return false;
    uart_puts("Invalid SPI ID!\r\n");
    return true;
}

// Frame i of a stream of tx frames followed by filler.
uint16_t stream_frame(const uint16_t* tx, uint16_t ntx, uint32_t i)
{
    return i < ntx ? tx[i] : SPI_FILLER;
}

// Sends frames [from, to) as the FIFO makes room; after each one takes a
// received frame, or drops one once want frames are stored. False when the
// stream ran dry.
template <class Frame>
bool refill(uint32_t from, uint32_t to, Frame frame, uint16_t* rx, uint32_t& stored, uint32_t want)
{
    // Every frame sent brings one in, so taking one per push keeps the receive FIFO from filling
    // up. Frames still under way at the end are left for the caller's own loop. An empty range
    // returns true at once.
    for (uint32_t i = from; i < to; ++i) {
        if (!wait_tx_room())
            return false;
        reg_write(spi_reg::data, frame(i));
        if (stored >= want)
            reg_read(spi_reg::data);
        else if (reg_read(spi_reg::rx_level) != 0)
            rx[stored++] = uint16_t(reg_read(spi_reg::data));
    }
    return true;
}

int spi_read_motorola(uint8_t id, uint16_t* frames, uint16_t count)
{
    reg_write(spi_reg::ctrl1, uint32_t(count) - 1);
    spi_set_reg(id, {kModeRxOnly, 15, 0, kIntRxErrors});
    // An interrupt must not hold up the stream: IRQ stays masked until the
    // last frame is taken.
    uint32_t irq = irq_save();
    reg_write(spi_reg::data, SPI_FILLER);
    select(id);
    uint32_t stored = 0, empty = 0;
    bool gave_up = false;
    while (stored < count) {
        if (reg_read(spi_reg::status) & spi_status::rx_not_empty) {
            if (reg_read(spi_reg::rx_level) != 0) {
                frames[stored++] = uint16_t(reg_read(spi_reg::data));
                empty = 0;
            }
        } else if (++empty == SPI_EMPTY_POLLS) {
            gave_up = true;
            break;
        }
    }
    irq_restore(irq);
    uint32_t flags = spi_end(g_cfg[id]);
    return (gave_up || (flags & (kIntRxErrors | kNotDrained))) ? -1 : 0;
}

int spi_read_microwire(uint8_t id, uint16_t* frames, uint16_t count)
{
    const spi_cfg& c = g_cfg[id];
    reg_write(spi_reg::ctrl1, uint32_t(count) - 1);
    spi_set_reg(id, {kModeRxOnly, 15, 0, 3});
    uint32_t controls = c.mw_sequential ? 1 : count;
    uint32_t sent = controls < kFifoDepth ? controls : kFifoDepth;
    uint32_t irq = irq_save();
    for (uint32_t i = 0; i < sent; ++i)
        reg_write(spi_reg::data, frames[i]);
    select(id);
    uint32_t stored = 0;
    bool fed = refill(sent, controls, [&](uint32_t i) { return frames[i]; }, frames, stored, count);
    uint32_t empty = 0;
    while (fed && stored < count) {
        if (reg_read(spi_reg::rx_level) != 0) {
            frames[stored++] = uint16_t(reg_read(spi_reg::data));
        } else if (++empty == SPI_EMPTY_POLLS) {
            uart_puts("IFP lost - SPI Time out\r\n");
            break;
        }
    }
    irq_restore(irq);
    bool failed = spi_end(c) & (kIntTxOverflow | kNotDrained);
    return (failed || stored < count) ? -1 : 0;
}

}  // namespace

void spi_init()
{
    reg_write(spi_reg::chip_select, 0);
    reg_write(spi_reg::enable, 0);
    rct_set_ssi_div();
}

void spi_config(uint8_t id, uint8_t mode, uint8_t frame, uint32_t hz)
{
    // The divisor below is worked out from this clock, so spi_config has to be called again if the
    // clock changes.
    uint32_t clk = rct_get_ssi_freq();
    if (bad_id(id))
        return;
    if (mode > SPI_MODE_MAX) {
        uart_puts("Invalid SPI Mode!\r\n");
        return;
    }
    spi_cfg& c = g_cfg[id];
    c.mode = mode;
    // Modes 0 to 3 carry the polarity in bit 1 and the phase in bit 0: mode 2 is polarity 1, phase
    // 0.
    if (mode <= 3) {
        c.frame_format = spi_format::motorola;
        c.clk_polarity = (mode >> 1) & 1;
        c.clk_phase = mode & 1;
    } else if (mode == 4) {
        c.frame_format = spi_format::ti;
        c.clk_polarity = 0;
        c.clk_phase = 0;
    } else {
        // Microwire modes 5-8 have polarity and phase 01, 10, 11, 00.
        uint8_t pp = uint8_t((mode - 4) & 3);
        c.frame_format = spi_format::microwire;
        c.clk_polarity = (pp >> 1) & 1;
        c.clk_phase = pp & 1;
        // Modes 5, 6, 7 and 8 give handshake and sequential as 00, 01, 10 and 11.
        c.mw_handshake = uint8_t((mode - 5) >> 1);
        c.mw_sequential = uint8_t((mode - 5) & 1);
    }
    c.data_frame_size = frame & 0xf;
    c.ctrl_frame_size = frame >> 4;
    if (hz == 0xffffffffu) {
        c.baud_div = 0;
    } else {
        // hz 0 would divide by zero; it gets the slowest clock.
        uint32_t q = hz != 0 ? clk / hz : 0xfffe;
        // Odd quotients go up to the next even one, so 21 becomes 22 while 20 stays. An hz above
        // the input clock gives 0, as 0xffffffff does. The quotient must not exceed 65534, or it
        // will not fit the field.
        c.baud_div = uint16_t((q + 1) & ~1u);
    }
    gpio_set_hw_mode(spi_cs_pins[id]);
    // Other pins share this register, so a single bit is changed: 22 is set for id 2, and 18 to 21
    // are cleared for ids 4 to 7.
    if (id == 2)
        mmio_write32(kBank2HwMode, mmio_read32(kBank2HwMode) | (1u << 22));
    else if (id >= 4)
        mmio_write32(kBank2HwMode, mmio_read32(kBank2HwMode) & ~(1u << (id + 14)));
}

int spi_write(uint8_t id, const uint16_t* frames, uint16_t count)
{
    uint32_t primed = count < kFifoDepth ? count : kFifoDepth;
    uint8_t threshold = uint8_t(primed - 1);
    if (bad_id(id))
        return -1;
    const spi_cfg& c = g_cfg[id];
    if (is_microwire(c) && (count & 1)) {
        uart_puts("Invalid size!\r\n");
        return -1;
    }
    if (threshold > 15)
        uart_puts("arguement wrong setting in spi_set_reg!\r\n");
    spi_set_reg(id, {kModeTxOnly, threshold, 7, 3});
    uint32_t irq = irq_save();
    if (!is_microwire(c))
        select(id);
    for (uint32_t i = 0; i < primed; ++i)
        reg_write(spi_reg::data, frames[i]);
    if (is_microwire(c))
        select(id);
    bool fed = true;
    for (uint32_t i = primed; i < count && fed; ++i) {
        fed = wait_tx_room();
        if (fed)
            reg_write(spi_reg::data, frames[i]);
    }
    irq_restore(irq);
    bool failed = spi_end(c) & (kIntTxOverflow | kNotDrained);
    return (failed || !fed) ? -1 : 0;
}

int spi_read(uint8_t id, uint16_t* frames, uint16_t count)
{
    if (bad_id(id))
        return -1;
    if (is_microwire(g_cfg[id]))
        return spi_read_microwire(id, frames, count);
    return spi_read_motorola(id, frames, count);
}

int spi_write_read(uint8_t id, const uint16_t* tx, uint16_t* rx, uint16_t ntx, uint16_t nrx)
{
    if (id < SPI_CS_COUNT && is_microwire(g_cfg[id]))
        return -1;
    if (bad_id(id))
        return -1;
    spi_set_reg(id, {kModeTxRx, 15, 0, 3});
    uint32_t total = ntx > nrx ? ntx : nrx;
    uint32_t sent = total < kFifoDepth ? total : kFifoDepth;
    uint32_t irq = irq_save();
    for (uint32_t i = 0; i < sent; ++i)
        reg_write(spi_reg::data, stream_frame(tx, ntx, i));
    select(id);
    uint32_t stored = 0;
    bool fed = refill(sent, total, [&](uint32_t i) { return stream_frame(tx, ntx, i); }, rx, stored, nrx);
    uint32_t empty = 0;
    while (fed && stored < nrx) {
        uint32_t level = reg_read(spi_reg::rx_level);
        if (level == 0) {
            if (++empty == SPI_EMPTY_POLLS) {
                uart_puts("IFP lost - SPI Time out\r\n");
                break;
            }
            continue;
        }
        for (; level > 0 && stored < nrx; --level)
            rx[stored++] = uint16_t(reg_read(spi_reg::data));
        empty = 0;
    }
    irq_restore(irq);
    bool failed = spi_end(g_cfg[id]) & (kIntTxOverflow | kNotDrained);
    return (failed || stored < nrx) ? -1 : 0;
}

void spi_stub() {}

const spi_cfg* spi_get_cfg(uint8_t id)
{
    // Points at the live record, so a later spi_config shows through it.
    return id < SPI_CS_COUNT ? &g_cfg[id] : nullptr;
}
