// Test support: XMODEM packets and a scripted sender on the board's UART.
// Each byte that the receiver transmits releases the next step of the
// script; the step's bytes arrive one character time apart.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bootloader/xmodem.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"
#include "sim/board.h"

namespace xmodem_testing {

// What a transfer needs of the bootloader's start-up: the interrupt
// controller, the console and the tick that counts its time-outs.
inline void start_console()
{
    vic_init();
    uart_init();
    ticks_init();
}

enum class check { crc, sum };

// One packet: header, number, complement, data padded with 0x1a to size,
// then the CRC-16 (high byte first) or the checksum.
inline std::string packet(uint8_t number, const std::string& data, uint32_t size = 128, check c = check::crc)
{
    std::string block = data;
    block.resize(size, '\x1a');
    std::string p;
    p += char(size == 1024 ? xmodem::stx : xmodem::soh);
    p += char(number);
    p += char(255 - number);
    p += block;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    if (c == check::crc) {
        uint16_t crc = xmodem_crc16(bytes, size);
        p += char(crc >> 8);
        p += char(crc & 0xff);
    } else {
        uint8_t sum = 0;
        for (uint32_t i = 0; i < size; ++i)
            sum = uint8_t(sum + bytes[i]);
        p += char(sum);
    }
    return p;
}

// size bytes of a pattern that differs from block to block.
inline std::string block_data(uint32_t seed, uint32_t size = 128)
{
    std::string d(size, '\0');
    for (uint32_t i = 0; i < size; ++i)
        d[i] = char((seed * 131 + i * 7 + (i >> 8)) & 0xff);
    return d;
}

class Sender {
public:
    // Steps answer the receiver's bytes in order, from its first 'C' on
    // (console text before it is not for the sender); an empty step stays
    // silent for that byte. Bytes beyond the script get no answer.
    Sender(sim::Board& board, std::vector<std::string> script) : board_(board), script_(script.begin(), script.end())
    {
        board_.uart.on_transmit = [this](uint8_t b) { on_reply(b); };
    }
    ~Sender() { board_.uart.on_transmit = nullptr; }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Holds back the bytes of a step from its byte at offset on, for ns.
    void pause(size_t step, size_t offset, uint64_t ns) { pauses_.push_back({step, offset, ns}); }

    // What the receiver sent, and the virtual times it was sent at.
    const std::string& replies() const { return replies_; }
    const std::vector<uint64_t>& reply_times() const { return times_; }

private:
    void on_reply(uint8_t b)
    {
        if (replies_.empty() && b != xmodem::crc_request)
            return;
        replies_ += char(b);
        times_.push_back(board_.now());
        if (script_.empty())
            return;
        std::string step = script_.front();
        script_.pop_front();
        uint64_t at = board_.now() + board_.uart.char_ns();
        for (size_t i = 0; i < step.size(); ++i) {
            for (const Pause& p : pauses_)
                if (p.step == steps_sent_ && p.offset == i)
                    at += p.ns;
            board_.uart.feed_at(at, std::string(1, step[i]));
            at += board_.uart.char_ns();
        }
        ++steps_sent_;
    }

    struct Pause {
        size_t step, offset;
        uint64_t ns;
    };

    sim::Board& board_;
    std::deque<std::string> script_;
    std::vector<Pause> pauses_;
    size_t steps_sent_ = 0;
    std::string replies_;
    std::vector<uint64_t> times_;
};

}  // namespace xmodem_testing
