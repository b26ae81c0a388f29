// TFTP read client: one octet-mode read request, then lock-step DATA and
// ACK. Only the server's address reaches the socket; of its ports only the
// one that first answered the request takes part in the transfer. Each
// transfer has a local port of its own, so blocks that a server repeats for
// an earlier transfer never reach a later one, whichever port it sends from.
#include <cstring>

#include "bootloader/net/net.h"
#include "bootloader/net/net_frame.h"
#include "bootloader/net/netboot.h"
#include "platform/hw.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/uart.h"

using net_frame::get16;
using net_frame::put16;

namespace {

constexpr uint16_t kOpRrq = 1;
constexpr uint16_t kOpData = 3;
constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpError = 5;
constexpr uint32_t kHeader = 4;
constexpr char kMode[] = "octet";

// Waits for one block: three of 2000 ms each (in 100 ms ticks).
constexpr int kAttempts = 3;
constexpr int32_t kAttemptTicks = 20;
constexpr int32_t kMsPerTick = 100;
constexpr uint32_t kDotBlocks = 50;

// The last packet sent, which a time-out sends again: the request or an ACK.
struct last_packet {
    uint8_t bytes[2 + TFTP_NAME_MAX + 1 + sizeof kMode];
    uint32_t len;
    uint16_t port;
};

int32_t send_packet(const last_packet& p)
{
    return udp_send(p.port, p.bytes, p.len);
}

void set_ack(last_packet& p, uint32_t block, uint16_t port)
{
    put16(p.bytes, kOpAck);
    put16(p.bytes + 2, uint16_t(block));
    p.len = kHeader;
    p.port = port;
}

enum class verdict { block, duplicate, error, other };

// What a datagram of len bytes from sport means while block is awaited.
verdict judge(const uint8_t* pkt, int32_t len, uint16_t sport, uint32_t block, const tftp_transfer& t)
{
    if (len < int32_t(kHeader))
        return verdict::other;
    if (t.port != 0 && sport != t.port)
        return verdict::other;
    uint16_t op = get16(pkt);
    if (op == kOpError)
        return verdict::error;
    if (op != kOpData || uint32_t(len) - kHeader > TFTP_BLOCK_SIZE)
        return verdict::other;
    uint32_t got = get16(pkt + 2);
    if (got == block)
        return verdict::block;
    if (t.port != 0 && got == block - 1)
        return verdict::duplicate;
    return verdict::other;
}

}  // namespace

int32_t tftp_get(const char* name, uint32_t len, uint8_t* pkt, tftp_transfer* t)
{
    t->count = 0;
    t->port = 0;
    if (len == 0 || len > TFTP_NAME_MAX)
        return TFTP_ERR_NAME;
    int32_t r = udp_new_port();
    if (r < 0)
        return r;

    last_packet last;
    put16(last.bytes, kOpRrq);
    std::memcpy(last.bytes + 2, name, len);
    last.bytes[2 + len] = 0;
    std::memcpy(last.bytes + 3 + len, kMode, sizeof kMode);
    last.len = 3 + len + sizeof kMode;
    last.port = TFTP_SERVER_PORT;
    r = send_packet(last);
    if (r < 0)
        return r;

    uint32_t block = 1;
    int attempts = 0;
    int32_t ticks_left = kAttemptTicks;
    for (;;) {
        uint16_t sport = 0;
        // The ticks that the receive takes, whether it waits or not.
        ticks_reset(1);
        r = udp_recv(&sport, pkt, int32_t(TFTP_PACKET_SIZE), ticks_left * kMsPerTick);
        if (r < 0 && r != -1)
            return r;
        bool waited_out = r < 0;
        if (!waited_out) {
            verdict v = judge(pkt, r, sport, block, *t);
            if (v == verdict::error)
                return TFTP_ERR_SERVER;
            if (v == verdict::block) {
                if (t->port == 0)
                    t->port = sport;
                uint32_t n = uint32_t(r) - kHeader;
                if (n > t->room - t->count)
                    return TFTP_ERR_ROOM;
                set_ack(last, block, t->port);
                r = send_packet(last);
                if (r < 0)
                    return r;
                if (block % kDotBlocks == 0)
                    uart_puts(".");
                if (n != 0)
                    std::memcpy(phys_bytes(t->dest + t->count, n), pkt + kHeader, n);
                t->count += n;
                if (n < TFTP_BLOCK_SIZE)
                    return 0;
                ++block;
                attempts = 0;
                ticks_left = kAttemptTicks;
                continue;
            }
            // The server missed our ACK and sent the block again.
            if (v == verdict::duplicate) {
                r = send_packet(last);
                if (r < 0)
                    return r;
            }
            // Anything else leaves the wait running, less the time it took
            // (at least a tick, so that a stream of them cannot stall it).
            int32_t spent = int32_t(ticks_get(1));
            ticks_left -= spent < 1 ? 1 : spent;
            waited_out = ticks_left <= 0;
        }
        if (waited_out) {
            if (++attempts == kAttempts)
                return TFTP_ERR_TIMEOUT;
            r = send_packet(last);
            if (r < 0)
                return r;
            ticks_left = kAttemptTicks;
        }
    }
}
