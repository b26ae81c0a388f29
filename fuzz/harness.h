// What every fuzz target shares: one DRAM and one flash per process, a fresh
// board around them for each input, firmware statics as at start-up, DRAM
// outside the ranges that the code under test was given poisoned, and a
// budget of virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/board.h"
#include "sim/run_end.h"

namespace fuzz {

// DRAM bytes [base, base + size) that the code under test may touch.
struct Range {
    uint32_t base;
    uint32_t size;
};

struct Setup {
    std::vector<Range> dram;  // besides the image's static area
    uint64_t budget_ns = 2'000'000'000;  // virtual time one input may take
    uint32_t straps = 0;
    bool blank_flash = false;  // the flash is made blank before the input
};

// Zeroed DRAM, the flash as a caller left it, firmware statics as at start-up.
sim::Board& begin_input(const Setup& setup);
// Checks what the input left (guest errors), poisons the given ranges again.
void end_input();

// Sets the budget of this input to ns of virtual time from now.
void set_budget(uint64_t ns);

// Runs firmware code to its end or its return; nullopt when it returned.
std::optional<sim::RunEnd> run(const std::function<void()>& code);

// The flash cells of every board of this process (blank at start).
uint8_t* flash_cells();
size_t flash_size();

// A finding: prints what and aborts, so that libFuzzer keeps the input.
[[noreturn]] void finding(const char* what);

// Types bytes on the console; once they are used up and the firmware asks
// for more, the run ends (EndReason::stopped), as the sandbox's scripts do.
void type(sim::Board& board, const uint8_t* data, size_t len);

// Copies bytes into the DRAM that begin_input opened.
void to_dram(sim::Board& board, uint32_t addr, const uint8_t* data, size_t len);

// The longest image, container or programmer image that a target takes.
inline constexpr size_t kMaxImage = 1u << 20;
// begin_input with the input's bytes placed at addr, in a range of their own.
sim::Board& begin_with_bytes(Setup setup, uint32_t addr, const uint8_t* data, size_t len);

// Console bytes the firmware sent during this input.
std::string console_output();

// Bytes of an input, consumed from the front.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return size_t(end_ - p_); }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t le32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    // Up to n bytes (fewer at the end).
    std::vector<uint8_t> take(size_t n)
    {
        n = n < left() ? n : left();
        std::vector<uint8_t> v(p_, p_ + n);
        p_ += n;
        return v;
    }
    std::vector<uint8_t> rest() { return take(left()); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

}  // namespace fuzz
