// kestrel-run-<executable>: runs one executable of the firmware on the
// board of a board directory until its run ends, then reports the end to
// the front end (and a hand-over on stderr).
#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/image.h"
#include "platform/memory_map.h"
#include "platform/start.h"
#include "sandbox/board_dir.h"
#include "sandbox/frontend.h"
#include "sandbox/run_record.h"
#include "sandbox/runner.h"
#include "sim/board.h"
#include "sim/host/console.h"
#include "sim/host/tap_link.h"
#include "sim/host/wall_pacer.h"
#include "sim/udc.h"
#include "sim/usb_host.h"
#include "sim/run_end.h"

#if defined(KESTREL_IMAGE_FWPROG)
#include "firmware/host/fwprog_loader.h"
#endif
#if defined(KESTREL_IMAGE_BST)
#include "first_stage/bst.h"
#include "sim/boot_rom.h"
#endif

namespace {

// The executable's load address and reset code.
struct Executable {
    uint32_t load_addr;
    void (*start)();
};

Executable executable()
{
#if defined(KESTREL_IMAGE_FWPROG)
    return {FWPROG_LOAD_ADDR, prog_start};
#elif defined(KESTREL_IMAGE_BLD)
    return {BLD_LOAD_ADDR, bld_start};
#else
    return {BST_LOAD_ADDR, bst_start};
#endif
}

#if defined(KESTREL_IMAGE_BST)
// A cold start: the chip's boot ROM places the first stage from the flash.
// The host runs its own first stage, so the block must enter it where it is
// linked.
void boot_rom(sim::Board& board)
{
    sim::BootRomLoad load = sim::boot_rom_load(board.spi_flash.cells(), board.spi_flash.size(), board.dram);
    if (!load.ok)
        throw std::runtime_error("boot ROM: " + load.why);
    if (load.entry != BST_LOAD_ADDR) {
        char why[96];
        std::snprintf(why, sizeof why, "boot ROM: the block enters 0x%08x, not the first stage at 0x%08x", load.entry,
                      BST_LOAD_ADDR);
        throw std::runtime_error(why);
    }
}
#endif

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty())
        throw std::runtime_error(path + " is empty");
    return data;
}

void load_image(sim::Board& board, const std::string& path, uint32_t addr)
{
    std::vector<uint8_t> data = read_file(path);
    uint8_t* dst = board.dram.bytes(addr, data.size());
    if (dst == nullptr)
        throw std::runtime_error(path + " does not fit DRAM at its load address");
    std::copy(data.begin(), data.end(), dst);
#if defined(KESTREL_IMAGE_FWPROG)
    host_fwprog_set_loaded_image_end(addr + uint32_t(data.size()));
#endif
}

// The console of an executable that reads nothing: its output only.
class OutputConsole {
public:
    explicit OutputConsole(sim::Board& board) : uart_(board.uart)
    {
        uart_.on_transmit = [](uint8_t byte) { std::putchar(byte); };
    }
    ~OutputConsole()
    {
        uart_.on_transmit = nullptr;
        std::fflush(stdout);
    }
    OutputConsole(const OutputConsole&) = delete;
    OutputConsole& operator=(const OutputConsole&) = delete;

private:
    sim::Uart& uart_;
};

// The board's cables to the host: the Ethernet link to a TAP device, with
// virtual time paced to wall time as its peers live in real time, and the
// USB host's downloads.
class Links {
public:
    Links(sim::Board& board, const sandbox::RunnerOptions& opts) : board_(board)
    {
        if (!opts.tap.empty()) {
            // Opening a name that no device has would make a new device.
            if (if_nametoindex(opts.tap.c_str()) == 0)
                throw std::runtime_error("no network device " + opts.tap);
            tap_ = std::make_unique<sim::TapLink>(opts.tap);
            if (!tap_->ok())
                throw std::runtime_error(tap_->error());
            board.eth.attach(tap_.get());
            pacer_ = std::make_unique<sim::WallPacer>(board.now());
            board.add_timed(*pacer_);
        }
        if (opts.usb_loads.empty() && !opts.usb_start)
            return;
        sim::UsbHost& host = board.udc.host();
        host.attach(sim::UsbSpeed::high);
        host.enumerate();
        for (const sandbox::UsbLoad& load : opts.usb_loads)
            sim::usbdl_wire::queue_download(host, load.addr, read_file(load.file));
        if (opts.usb_start)
            sim::usbdl_wire::queue_finish(host, true, *opts.usb_start);
    }
    ~Links()
    {
        if (tap_)
            board_.eth.attach(nullptr);
    }
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;

private:
    sim::Board& board_;
    std::unique_ptr<sim::TapLink> tap_;
    std::unique_ptr<sim::WallPacer> pacer_;
};

void report(int fd, const sim::RunEnd& end)
{
    if (end.reason == sim::EndReason::handover)
        std::fprintf(stderr, "%s\n", sim::describe(end).c_str());
    if (fd < 0)
        return;
    std::string line = sandbox::encode_run_end(end);
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        std::perror("kestrel-sandbox: report");
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        sandbox::RunnerOptions opts = sandbox::parse_runner_options(argc, argv);
        Executable exe = executable();
        if (exe.start == nullptr)
            throw std::runtime_error("this executable has no reset code on the host yet");
        sandbox::BoardDir dir(opts.board, false);
        sim::BoardConfig config;
        config.straps = opts.straps;
        config.dram_storage = dir.dram();
        config.spi_flash_storage = &dir.flash();
        sim::Board board(config);
        std::unique_ptr<sim::host::Console> console;
        std::unique_ptr<OutputConsole> output;
        if (opts.console == "output") {
            output = std::make_unique<OutputConsole>(board);
        } else {
            sim::host::ConsoleOptions copts;
            copts.kind = opts.console == "pty" ? sim::host::ConsoleKind::pty : sim::host::ConsoleKind::stdio;
            copts.pty_fd = opts.console_fd;
            copts.stop_in_key_window = opts.stop;
            console = std::make_unique<sim::host::Console>(board, copts);
        }
        Links links(board, opts);
        for (const std::string& text : opts.stuck_bits) {
            sandbox::StuckBit b = sandbox::parse_stuck_bit(text);
            board.dram.inject_stuck_bits(b.addr, b.mask, b.value);
        }
        if (!opts.image.empty())
            load_image(board, opts.image, exe.load_addr);
#if defined(KESTREL_IMAGE_BST)
        else
            boot_rom(board);
#endif

        sim::RunEnd end;
        try {
            exe.start();
            end.reason = sim::EndReason::stopped;
            end.what = "the reset code returned";
        } catch (const sim::RunEnded& e) {
            end = e.end;
        }
        if (console)
            console->flush();
        output.reset();
        report(opts.report_fd, end);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName, e.what());
        return 1;
    }
}
