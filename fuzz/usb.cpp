// USB transfers from the simulated host into the download protocol. The
// input is the host's operations after the enumeration; the addresses that
// the host names for data and memory words fall into a window at the end
// of DRAM, so that a write past a landing shows as a finding; a start writes
// the run word besides. Every transfer of the host gives up after a while;
// the run ends once the host has nothing left to do.
#include <vector>

#include "bootloader/usb/usb_download.h"
#include "bootloader/usb/usbdl.h"
#include "fuzz/harness.h"
#include "platform/irq.h"
#include "platform/memory_map.h"
#include "platform/ticks.h"
#include "platform/timer.h"
#include "platform/util.h"
#include "sim/usb_host.h"

namespace {

namespace wire = sim::usbdl_wire;

constexpr uint32_t kWindowSize = 0x40000;
constexpr uint32_t kWindow = DRAM_END - kWindowSize;
constexpr size_t kMaxInput = 65536;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kQuietNs = 2 * kMs;
constexpr uint64_t kTransferTimeoutNs = 10 * kMs;
// What one operation may take: its transfers' time-outs and the device's
// wait for the host to take a response.
constexpr uint64_t kOpBoundNs = 3 * kTransferTimeoutNs + 100 * kMs;

// Ends the input once the host's queue has been empty for a while.
class HostDone : public sim::Timed {
public:
    explicit HostDone(sim::UsbHost& host) : host_(host) {}
    void advance_to(uint64_t now_ns) override
    {
        if (!host_.done()) {
            since_ = now_ns;
            return;
        }
        if (now_ns - since_ > kQuietNs) {
            sim::RunEnd end;
            end.reason = sim::EndReason::stopped;
            end.what = "the host is done";
            throw sim::RunEnded{end};
        }
    }
    uint64_t next_change_ns(uint64_t now_ns) const override
    {
        return host_.done() ? since_ + kQuietNs + 1 : now_ns + kMs;
    }

private:
    sim::UsbHost& host_;
    uint64_t since_ = 0;
};

uint32_t in_window(uint32_t addr)
{
    return kWindow + addr % kWindowSize;
}

// Queues the host's operations; gives the virtual time that they may take,
// the device's bounded waits for each included.
uint64_t queue_ops(sim::UsbHost& host, fuzz::Input& in)
{
    uint64_t bound = 0;
    while (in.left() > 0) {
        bound += kOpBoundNs;
        switch (in.byte() % 6) {
        case 0: {
            uint32_t code = in.byte();
            uint32_t w[4];
            for (uint32_t& x : w)
                x = in.le32();
            if (code == wire::set && (w[0] & USBDL_FLAG_RECV_ADDR))
                w[1] = in_window(w[1]);
            if (code == wire::set && (w[0] & USBDL_FLAG_MEM))
                w[2] = in_window(w[2]);
            if (code == wire::get) {
                w[2] = in_window(w[2]);
                w[3] %= DRAM_END - w[2] + 1;
            }
            host.bulk_out(wire::command(code, w[0], w[1], w[2], w[3]), false, kTransferTimeoutNs);
            host.bulk_in(wire::kRspBytes, kTransferTimeoutNs);
            break;
        }
        case 1: {
            bool good_crc = in.byte() & 1;
            size_t n = in.byte() | size_t(in.byte()) << 8;
            std::vector<uint8_t> d = in.take(n);
            uint32_t crc = crc32_compute(d.data(), uint32_t(d.size()));
            // The download tool's receive, with time-outs.
            host.bulk_out(wire::command(wire::recv, good_crc ? crc : crc ^ 1), false, kTransferTimeoutNs);
            host.bulk_out(d, true, kTransferTimeoutNs);
            host.bulk_in(wire::kRspBytes, kTransferTimeoutNs);
            break;
        }
        case 2: {
            bool zlp = in.byte() & 1;
            size_t n = in.byte() | size_t(in.byte()) << 8;
            host.bulk_out(in.take(n), zlp, kTransferTimeoutNs);
            break;
        }
        case 3:
            host.bulk_in(in.byte() | size_t(in.byte()) << 8, kTransferTimeoutNs);
            break;
        case 4: {
            uint64_t ns = uint64_t(in.byte()) * kMs / 10;
            bound += ns;
            host.pause(ns);
            break;
        }
        case 5: {
            sim::UsbHost::Setup s;
            s.request_type = in.byte();
            s.request = in.byte();
            s.value = uint16_t(in.byte() | in.byte() << 8);
            s.index = uint16_t(in.byte() | in.byte() << 8);
            s.length = uint16_t(in.byte() | (in.byte() & 0x3) << 8);
            host.control(s);
            break;
        }
        }
    }
    return bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return -1;
    sim::Board& board = fuzz::begin_input({.dram = {{kWindow, kWindowSize}, {USBDL_RUN_WORD_ADDR, 4}}});
    sim::UsbHost& host = board.udc.host();
    HostDone done(host);
    board.add_timed(done);
    fuzz::Input in(data, size);
    // A host that resets the bus 1 ms after the connection, not 100 ms.
    host.debounce_ns = kMs;
    host.attach(sim::UsbSpeed::high);
    host.enumerate();
    fuzz::set_budget(kMs * 100 + queue_ops(host, in));
    int32_t n = 0;
    auto end = fuzz::run([&] {
        vic_init();
        ticks_init();
        irq_enable();
        n = usb_download(kWindow, 0, USBDL_MODE_HOST);
    });
    if (!end && n < USBDL_ERR_RECEIVE)
        fuzz::finding("the download returned a result outside its contract");
    fuzz::end_input();
    return 0;
}
