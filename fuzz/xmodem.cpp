// The XMODEM receiver fed a byte stream from outside: the input is the
// sender's script, one step per byte that the receiver transmits (a step of
// no bytes stays silent). Once the script is used up the sender is gone and
// the input ends. The receiver writes only below its limit.
#include <functional>
#include <string>
#include <vector>

#include "bootloader/testing/xmodem_sender.h"
#include "bootloader/xmodem.h"
#include "fuzz/harness.h"

namespace {

constexpr uint32_t kDest = 0xc1000000u;
constexpr size_t kMaxInput = 16384;

// Byte 0: the limit in 128-byte blocks; then steps, each a 16-bit
// little-endian length and its bytes.
std::vector<std::string> script(fuzz::Input& in)
{
    std::vector<std::string> steps;
    while (in.left() > 0) {
        size_t n = in.byte();
        n |= size_t(in.byte()) << 8;
        std::vector<uint8_t> b = in.take(n);
        steps.emplace_back(b.begin(), b.end());
    }
    return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput || size == 0)
        return -1;
    fuzz::Input in(data, size);
    uint32_t max = (uint32_t(in.byte()) + 1) * 128;
    sim::Board& board = fuzz::begin_input({.dram = {{kDest, max}}, .budget_ns = 600'000'000'000ull});
    std::vector<std::string> steps = script(in);
    xmodem_testing::Sender sender(board, steps);
    std::function<void(uint8_t)> reply = board.uart.on_transmit;
    board.uart.on_transmit = [&](uint8_t b) {
        reply(b);
        if (sender.replies().size() >= steps.size())
            fuzz::type(board, nullptr, 0);
    };
    int n = 0;
    auto end = fuzz::run([&] {
        xmodem_testing::start_console();
        n = xmodem_receive(kDest, max);
    });
    if (end && end->reason != sim::EndReason::stopped)
        fuzz::finding("the receiver ended the run");
    if (n != -1 && (n < 0 || uint32_t(n) > max || n % 128 != 0))
        fuzz::finding("the receiver returned a count outside its contract");
    fuzz::end_input();
    return 0;
}
