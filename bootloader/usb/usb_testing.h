// Test support for the USB download: a board with the host attached, the
// controller started and a watchdog on virtual time.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "bootloader/usb/udc.h"
#include "bootloader/usb/usbdl.h"
#include "platform/irq.h"
#include "platform/ticks.h"
#include "platform/util.h"
#include "sim/run_end.h"
#include "sim/testing/console.h"

namespace usb_testing {

namespace wire = sim::usbdl_wire;

// Ends a run that goes on past its deadline of virtual time.
class Watchdog : public sim::Timed {
public:
    uint64_t deadline = UINT64_MAX;
    void advance_to(uint64_t now_ns) override
    {
        if (now_ns > deadline) {
            deadline = UINT64_MAX;
            sim::RunEnd end;
            end.reason = sim::EndReason::stopped;
            end.what = "watchdog";
            throw sim::RunEnded{end};
        }
    }
    uint64_t next_change_ns(uint64_t) const override { return deadline; }
};

class UsbTest : public sim::testing::ConsoleTest {
protected:
    static constexpr uint64_t kTaskLimitNs = 2000000000;

    // The interrupt controller and the tick timers as the bootloader sets
    // them up before its shell (timer 1 is also the delay timer).
    void SetUp() override
    {
        board.add_timed(watchdog_);
        vic_init();
        ticks_init();
    }

    // The host attaches at speed, the controller starts, the host enumerates
    // as soon as usb_task serves it.
    void connect(sim::UsbSpeed speed = sim::UsbSpeed::high)
    {
        host.attach(speed);
        usb_dev_start();
        host.enumerate();
    }

    // The host sends a command and reads its response; gives the response's index.
    size_t command(uint32_t code, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0, uint32_t w5 = 0,
                   uint64_t timeout_ns = sim::UsbHost::kNoTimeout)
    {
        return wire::queue_command(host, code, w2, w3, w4, w5, timeout_ns);
    }
    wire::Response response(size_t i) { return wire::response(host.result(i).data); }

    // One run of usb_task; false when the watchdog ended it.
    bool run_task(uint64_t limit_ns = kTaskLimitNs) { return !run_guarded([] { usb_task(); }, limit_ns); }

    // Runs code under the watchdog; gives how the run ended, or nothing
    // when the code returned.
    std::optional<sim::RunEnd> run_guarded(const std::function<void()>& code, uint64_t limit_ns = kTaskLimitNs)
    {
        watchdog_.deadline = board.now() + limit_ns;
        try {
            code();
        } catch (const sim::RunEnded& e) {
            watchdog_.deadline = UINT64_MAX;
            return e.end;
        }
        watchdog_.deadline = UINT64_MAX;
        return std::nullopt;
    }

    std::vector<uint8_t> dram(uint32_t addr, size_t n)
    {
        const uint8_t* p = board.dram.bytes(addr, n);
        return std::vector<uint8_t>(p, p + n);
    }
    void put_word(uint32_t addr, uint32_t v) { std::memcpy(board.dram.bytes(addr, 4), &v, 4); }
    uint32_t word(uint32_t addr)
    {
        uint32_t v;
        std::memcpy(&v, board.dram.bytes(addr, 4), 4);
        return v;
    }
    static uint32_t crc(const std::vector<uint8_t>& d) { return crc32_compute(d.data(), uint32_t(d.size())); }

    static std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            v[i] = uint8_t(seed >> 16);
        }
        return v;
    }

    sim::UsbHost& host = board.udc.host();

private:
    Watchdog watchdog_;
};

inline const wire::Response kOk = {wire::kRspSignature, 0, 0, 0};

}  // namespace usb_testing
