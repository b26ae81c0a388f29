// XMODEM receiver: CRC-16 asked for first, the 8-bit checksum after five
// unanswered requests; 128- and 1024-byte blocks in any mix. CAN in the
// place of a header byte ends the transfer at once.
#include "bootloader/xmodem.h"

#include <cstring>

#include "platform/hw.h"
#include "platform/memory_map.h"
#include "platform/uart.h"
#include "platform/uart_timed.h"

namespace {

constexpr uint32_t kBlockMax = 1024;
// Seconds that each byte may take.
constexpr int kByteTimeout = 10;
// Errors in a row that end the transfer.
constexpr int kMaxErrors = 5;
constexpr int kCancelBytes = 5;
// The rest of a broken packet is read and dropped until the line has been
// quiet for a second, or this many bytes have gone by.
constexpr int kQuietTime = 1;
constexpr int kPurgeMax = 4 * (kBlockMax + 5);
// Seconds of quiet after two or more CANs that end a packet as cancelled.
// A shorter pause (a USB serial adapter, a loaded sender) leaves the CANs
// as data: CAN CAN is one byte pair in 65,536 of binary data.
constexpr int kCancelQuietTime = 1;
// About 100 us a poll, 500 polls.
constexpr uint32_t kQuietPollRounds = 10000;
constexpr uint32_t kCancelQuietPolls = 500;

// A block waits here until it has passed every check.
uint8_t g_block[kBlockMax];

enum class check_mode { crc, checksum };

// What one packet came to.
enum class packet {
    stored,     // the expected block, written
    repeat,     // the previous block again
    end,        // EOT
    timed_out,  // a byte did not come in time
    cancel,     // CAN in the place of the header byte
    broken,     // any other fault of a packet that did arrive
};

struct receiver {
    uint32_t dest;
    uint32_t max;
    uint8_t reply = xmodem::crc_request;
    check_mode mode = check_mode::crc;
    uint32_t expected = 1;
    int errors = 0;
    uint32_t total = 0;
};

bool read_byte(uint8_t* c, int timeout = kByteTimeout)
{
    return uart_read_bytes(c, 1, timeout) == 1;
}

bool block_intact(const receiver& r, uint32_t size, const uint8_t* check)
{
    if (r.mode == check_mode::crc)
        return xmodem_crc16(g_block, size) == ((check[0] << 8) | check[1]);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        sum = uint8_t(sum + g_block[i]);
    return sum == check[0];
}

// Writes the block behind the data received so far, unless it would pass
// the caller's limit or leave DRAM.
bool store_block(receiver& r, uint32_t size)
{
    if (uint64_t(r.total) + size > r.max)
        return false;
    uint64_t at = uint64_t(r.dest) + r.total;
    if (at > UINT32_MAX || !dram_holds(uint32_t(at), size))
        return false;
    std::memcpy(phys_bytes(uint32_t(at), size), g_block, size);
    r.total += size;
    r.expected += 1;
    return true;
}

// True once a byte is waiting, false after about 50 ms of quiet. Counted
// in spin rounds, finer than the 100 ms tick.
bool byte_comes_soon()
{
    for (uint32_t quiet = 0; quiet < kCancelQuietPolls; ++quiet) {
        if (uart_rx_ready())
            return true;
        cpu_spin(kQuietPollRounds);
    }
    return uart_rx_ready() != 0;
}

// Reads the bytes of a packet after its header. A sender that gives up in
// the middle of a packet sends its cancel run there: CAN bytes, BS bytes
// after them, then nothing.
class body_reader {
public:
    bool read(uint8_t* c)
    {
        if (cans_ >= 2) {
            if (!read_byte(c, kCancelQuietTime)) {
                cancelled_ = true;
                return false;
            }
        } else if (!read_byte(c)) {
            return false;
        }
        if (*c == xmodem::can)
            ++cans_;
        else if (*c != xmodem::bs)
            cans_ = 0;
        return true;
    }
    // Why the packet ended early.
    packet lost() const { return cancelled_ ? packet::cancel : packet::timed_out; }

private:
    int cans_ = 0;
    bool cancelled_ = false;
};

packet receive_packet(receiver& r)
{
    uint8_t header;
    if (!read_byte(&header))
        return packet::timed_out;
    r.reply = xmodem::nak;

    uint32_t size;
    switch (header) {
    case xmodem::soh: size = 128; break;
    case xmodem::stx: size = kBlockMax; break;
    case xmodem::eot: return packet::end;
    case xmodem::can: return packet::cancel;
    default: return packet::broken;
    }

    body_reader body;
    uint8_t number, complement;
    if (!body.read(&number) || !body.read(&complement))
        return body.lost();
    if (complement != uint8_t(255 - number))
        return packet::broken;
    for (uint32_t i = 0; i < size; ++i) {
        if (!body.read(&g_block[i]))
            return body.lost();
    }
    uint8_t check[2];
    uint32_t check_len = r.mode == check_mode::crc ? 2 : 1;
    for (uint32_t i = 0; i < check_len; ++i) {
        if (!body.read(&check[i]))
            return body.lost();
    }

    if (number == uint8_t(r.expected - 1))
        return packet::repeat;
    if (number != uint8_t(r.expected) || !block_intact(r, size, check))
        return packet::broken;
    return store_block(r, size) ? packet::stored : packet::broken;
}

// Drops what is still coming, until the line has been quiet for a second
// or too many bytes have gone by.
void purge_line()
{
    uint8_t c;
    for (int n = 0; n < kPurgeMax && read_byte(&c, kQuietTime); ++n) {
    }
}

// Drops the rest of a cancel run: bytes that follow each other closely,
// until the line has been quiet for about 50 ms.
void purge_cancel_run()
{
    for (int n = 0; n < kPurgeMax && byte_comes_soon(); ++n)
        uart_getc_nowait();
}

// Ends the transfer: the cancel sequence, then, after the sender's cancel,
// the rest of its run is dropped so that it does not reach the shell.
int abort_transfer(bool cancelled)
{
    for (int i = 0; i < kCancelBytes; ++i)
        uart_putc(xmodem::can);
    for (int i = 0; i < kCancelBytes; ++i)
        uart_putc(xmodem::bs);
    if (cancelled)
        purge_cancel_run();
    return -1;
}

// Readies the line for the reply to a failed packet. Bytes of a broken
// packet may still be coming; they would each count as a bad header byte.
void clear_line(packet p)
{
    if (p != packet::broken) {
        uart_rx_flush();
        return;
    }
    purge_line();
}

}  // namespace

uint16_t xmodem_crc16(const uint8_t* data, uint32_t len)
{
    uint16_t crc = 0;
    for (uint32_t i = 0; i < len; ++i) {
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

int xmodem_receive(uint32_t dest, uint32_t max)
{
    receiver r{dest, max};
    uart_rx_flush();
    uart_putc(r.reply);
    for (;;) {
        packet p = receive_packet(r);
        if (p == packet::end) {
            uart_putc(xmodem::ack);
            return int(r.total);
        }
        // A sender that gives up, or the user's ^X.
        if (p == packet::cancel)
            return abort_transfer(true);
        if (p == packet::stored || p == packet::repeat) {
            uart_putc(xmodem::ack);
            r.errors = 0;
            continue;
        }
        if (++r.errors < kMaxErrors) {
            clear_line(p);
            uart_putc(r.reply);
            continue;
        }
        if (r.reply == xmodem::crc_request) {
            // Nothing has come in answer to 'C': ask for checksum mode.
            r.mode = check_mode::checksum;
            r.errors = 1;
            r.reply = xmodem::nak;
            uart_rx_flush();
            uart_putc(r.reply);
            continue;
        }
        return abort_transfer(false);
    }
}
