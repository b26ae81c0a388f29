// The options of the runner of one executable (kestrel-run-<executable>).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sandbox {

// A file that the simulated USB host downloads to addr.
struct UsbLoad {
    uint32_t addr = 0;
    std::string file;
};

struct RunnerOptions {
    std::string board = "boards/default";
    uint32_t straps = 0x8000;
    // stdio, pty, or output: what the firmware prints goes to stdout and
    // nothing is typed (for an executable that reads no input).
    std::string console = "stdio";
    int report_fd = -1;
    std::string image;  // loaded at the executable's load address
    // An image of this length that lies at the load address already (one
    // that the bootloader started there).
    std::optional<uint32_t> loaded_len;
    int console_fd = -1;  // a pty's master side shared with the other runs
    bool stop = false;    // ESC in the start-up key window
    std::vector<std::string> stuck_bits;
    bool cache = false;  // the data cache model between the CPU and DRAM
    // The ARM runner: where the ARM executables are (empty: beside the
    // build's host directory), and whether it prints its timing.
    std::string arm_dir;
    bool timing = false;
    // The TAP device of the host that the board's Ethernet is cabled to.
    std::string tap;
    // What the USB host does once the bootloader's usbdl serves it: the
    // downloads in order, then the start at usb_start (when set).
    std::vector<UsbLoad> usb_loads;
    std::optional<uint32_t> usb_start;
    // Virtual milliseconds after which the run fails (0: no limit), for a
    // run that may wait for ever.
    uint32_t time_limit_ms = 0;
    // The SPI controller stops shifting after this many frames (a wedged
    // controller; 0 keeps it working).
    uint32_t spi_wedge_after = 0;
    // The virtual time of the power-on when this run starts: the runs of one
    // power-on before it.
    uint64_t since_power_on_ns = 0;
    // The instant from the power-on at which the board loses its power, and
    // the seed of the bytes that the flash operation in flight leaves.
    std::optional<uint64_t> power_cut_ns;
    uint64_t power_cut_seed = 0;
    // A file that each program and erase of the flash is appended to.
    std::string flash_log;
};

// A decimal number of 64 bits, digits only; false for anything else.
bool parse_u64(const std::string& text, uint64_t* out);

// The name that the runner's messages start with: its own
// (kestrel-run-<executable>).
const char* runner_name();

// Prints the runner's usage on stdout when its arguments ask for it
// (--help or -h); true then.
bool runner_help(int argc, char** argv);

// Parses the runner's arguments over the runner's defaults; throws
// std::runtime_error.
RunnerOptions parse_runner_options(int argc, char** argv, RunnerOptions defaults = {});

// The values of --usb-load (ADDR:FILE) and --usb-start (ADDR), addresses
// as C numbers; throw std::runtime_error with a message for the user.
UsbLoad parse_usb_load(const std::string& text);
uint32_t parse_usb_start(const std::string& text);

// The options that the front end passes on to every runner as they are;
// true when opt is one (each takes a value).
bool is_shared_option(const std::string& opt);
// Applies a shared option to o; throws std::runtime_error.
void apply_shared_option(RunnerOptions& o, const std::string& opt, const std::string& value);

}  // namespace sandbox
