// The front end's command line and the runs of the per-executable runners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/runner.h"
#include "sim/run_end.h"

namespace sandbox {

// The name that every message of the sandbox starts with (each runner
// signs with its own).
inline constexpr const char* kProgramName = "kestrel-sandbox";

struct Options {
    std::string command;
    std::vector<std::string> args;  // the command's own arguments
    std::string board = "boards/default";
    uint32_t straps = 0x8000;  // SPI-flash boot, Ethernet MAC fitted
    std::string console = "stdio";
    // The pty that the runs of one boot share (console pty), or -1.
    int console_fd = -1;
    // boot: ESC in the bootloader's start-up key window.
    bool stop = false;
    // prepare: program a blank flash whatever the board holds.
    bool fresh = false;
    // DRAM bits that always read as given: "ADDR:MASK:VALUE" each.
    std::vector<std::string> stuck_bits;
    // arm: the ARM images on the emulated CPU, one runner for the whole
    // boot chain; host: the host build, one runner per executable.
    std::string cpu = "arm";
    // The ARM runner's figures per executable, on stderr.
    bool timing = false;
    // The instant from the power-on at which the board loses its power, the
    // seed of the bytes that the flash operation in flight leaves, and the
    // file that logs the flash's programs and erases.
    std::optional<uint64_t> power_cut_ns;
    uint64_t power_cut_seed = 0;
    std::string flash_log;
    // Set by the command before each run: the power-on's time so far.
    uint64_t since_power_on_ns = 0;
    // Options passed on to every runner as given (--tap, --usb-*), and
    // what they say.
    std::vector<std::pair<std::string, std::string>> shared;
    RunnerOptions links;
    // The runner's image of this length lies at its load address already.
    std::optional<uint32_t> loaded_len;
};

struct StuckBit {
    uint32_t addr = 0, mask = 0, value = 0;
};
// "ADDR:MASK:VALUE", each a C number; throws std::runtime_error.
StuckBit parse_stuck_bit(const std::string& text);

// A virtual instant in milliseconds with up to six decimals, as
// nanoseconds; throws std::runtime_error.
uint64_t parse_milliseconds(const std::string& opt, const std::string& text);

// Options may come before or after the command and its arguments. Throws
// std::runtime_error with a message for the user.
Options parse_options(int argc, char** argv);

// The directory of this program and of the runners beside it.
std::string program_dir();

// Saves the user's terminal and has the signals that end the sandbox
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) end the running runner first; the
// sandbox then ends by the same signal, its terminal put back.
void guard_user_terminal();

// Runs kestrel-run-<executable> (found beside this program; "arm" is the
// emulated CPU's runner) on the board directory, loading image when given;
// the run's end, or nothing when the runner failed (its message is on
// stderr; the terminal is put back).
std::optional<sim::RunEnd> run_stage(const std::string& executable, const Options& opts,
                                     const std::string& image = {});

}  // namespace sandbox
