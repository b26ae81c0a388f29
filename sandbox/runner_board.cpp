#include "sandbox/runner_board.h"

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sandbox/run_record.h"
#include "sim/host/tap_link.h"
#include "sim/host/wall_pacer.h"
#include "sim/udc.h"
#include "sim/usb_host.h"

namespace sandbox {

namespace {

// What the flash log calls a command that changes the cells, and the range
// it changes (a program: from its address, the bytes sent; an erase: its
// unit); no name for the others.
struct LoggedOp {
    const char* name = nullptr;
    uint32_t addr = 0, len = 0;
};

LoggedOp logged_op(const sim::SpiNorFlash& flash, const sim::SpiNorFlash::Command& c)
{
    using F = sim::SpiNorFlash;
    auto erase = [&c](const char* name, uint32_t unit) { return LoggedOp{name, c.addr & ~(unit - 1), unit}; };
    switch (c.opcode) {
    case F::op_page_program: return {"program", c.addr, c.data_len};
    case F::op_sector_erase: return erase("erase-sector", F::kSectorSize);
    case F::op_block_erase: return erase("erase-block", F::kBlockSize);
    case F::op_chip_erase:
    case F::op_chip_erase_alt: return {"erase-chip", 0, uint32_t(flash.size())};
    default: return {};
    }
}

}  // namespace

// The console of an executable that reads nothing: its output only.
class RunnerBoard::OutputConsole {
public:
    explicit OutputConsole(sim::Board& board) : uart_(board.uart)
    {
        // Unbuffered, so that a signal that ends the run loses nothing.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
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
class RunnerBoard::Links {
public:
    Links(sim::Board& board, const RunnerOptions& opts) : board_(board)
    {
        if (!opts.tap.empty()) {
            // Opening a name that no device has would make a new device.
            if (if_nametoindex(opts.tap.c_str()) == 0)
                throw std::runtime_error("no network device " + opts.tap);
            tap_ = std::make_unique<sim::TapLink>(opts.tap);
            if (!tap_->ok())
                throw std::runtime_error(tap_->error());
            // The board gets a bare pointer here; tap_ keeps the ownership.
            board.eth.attach(tap_.get());
            pacer_ = std::make_unique<sim::WallPacer>(board.now());
            board.add_timed(*pacer_);
        }
        // Either option alone is enough to connect the USB host: a start without downloads still
        // has to be queued.
        if (opts.usb_loads.empty() && !opts.usb_start)
            return;
        sim::UsbHost& host = board.udc.host();
        host.attach(sim::UsbSpeed::high);
        host.enumerate();
        // The downloads are queued in the order given and the finish after them, so the start
        // comes last.
        for (const UsbLoad& load : opts.usb_loads)
            sim::usbdl_wire::queue_download(host, load.addr, read_file(load.file));
        // Tests whether an address was given, not its value, so a start at 0 counts.
        if (opts.usb_start)
            sim::usbdl_wire::queue_finish(host, true, *opts.usb_start);
    }
    // The board outlives this object, so the link is taken off before tap_ is destroyed and the
    // pointer dangles.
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

// Fails the run once virtual time passes the limit.
class RunnerBoard::TimeLimit : public sim::Timed {
public:
    TimeLimit(uint64_t start_ns, uint32_t limit_ms) : deadline_ns_(start_ns + uint64_t(limit_ms) * 1'000'000), ms_(limit_ms) {}
    void advance_to(uint64_t now_ns) override
    {
        if (now_ns >= deadline_ns_)
            throw std::runtime_error("the run passed its time limit of " + std::to_string(ms_) + " ms");
    }
    uint64_t next_change_ns(uint64_t) const override { return deadline_ns_; }

private:
    uint64_t deadline_ns_;
    uint32_t ms_;
};

// Ends the run when the board loses its power: the flash takes no command
// from that instant on and leaves the operation in flight undefined.
class RunnerBoard::PowerCut : public sim::Timed {
public:
    PowerCut(sim::SpiNorFlash& flash, uint64_t at_ns, uint64_t since_power_on_ns, uint64_t seed)
        : flash_(flash), at_ns_(at_ns), since_ns_(since_power_on_ns), seed_(seed)
    {
        flash_.schedule_power_cut(at_ns_);
    }
    void advance_to(uint64_t now_ns) override
    {
        if (now_ns < at_ns_ || cut_)
            return;
        cut_ = true;
        flash_.cut_power(seed_);
        sim::RunEnd end;
        end.reason = sim::EndReason::power_cut;
        end.ns = since_ns_ + at_ns_;
        throw sim::RunEnded{end};
    }
    uint64_t next_change_ns(uint64_t) const override { return cut_ ? UINT64_MAX : at_ns_; }

private:
    sim::SpiNorFlash& flash_;
    uint64_t at_ns_, since_ns_, seed_;
    bool cut_ = false;
};

RunnerBoard::RunnerBoard(const RunnerOptions& options) : options_(options), dir_(options.board, false)
{
    sim::BoardConfig config;
    config.straps = options.straps;
    config.dram_storage = dir_.dram();
    config.spi_flash_storage = &dir_.flash();
    board_ = std::make_unique<sim::Board>(config);
    if (options.cache)
        board_->fit_data_cache();
    if (options.console == "output") {
        output_ = std::make_unique<OutputConsole>(*board_);
    } else {
        sim::host::ConsoleOptions copts;
        copts.kind = options.console == "pty" ? sim::host::ConsoleKind::pty : sim::host::ConsoleKind::stdio;
        copts.pty_fd = options.console_fd;
        copts.stop_in_key_window = options.stop;
        console_ = std::make_unique<sim::host::Console>(*board_, copts);
    }
    links_ = std::make_unique<Links>(*board_, options);
    if (options.time_limit_ms != 0) {
        time_limit_ = std::make_unique<TimeLimit>(board_->now(), options.time_limit_ms);
        board_->add_timed(*time_limit_);
    }
    if (options.spi_wedge_after != 0)
        board_->spi.wedge_after_frames(options.spi_wedge_after);
    if (options.power_cut_ns) {
        uint64_t since = options.since_power_on_ns;
        uint64_t at = *options.power_cut_ns > since ? *options.power_cut_ns - since : 0;
        power_cut_ = std::make_unique<PowerCut>(board_->spi_flash, board_->now() + at, since, options.power_cut_seed);
        board_->add_timed(*power_cut_);
    }
    for (const std::string& text : options.stuck_bits) {
        StuckBit b = parse_stuck_bit(text);
        board_->dram.inject_stuck_bits(b.addr, b.mask, b.value);
        stuck_bits_.push_back(b);
    }
}

RunnerBoard::~RunnerBoard() = default;

sim::BootRomLoad RunnerBoard::boot_rom()
{
    sim::BootRomLoad load = sim::boot_rom_load(board_->spi_flash.cells(), board_->spi_flash.size(), board_->dram);
    if (!load.ok)
        throw std::runtime_error("boot ROM: " + load.why);
    return load;
}

uint32_t RunnerBoard::load_file(const std::string& path, uint32_t addr)
{
    std::vector<uint8_t> data = read_file(path);
    // The whole range is asked for before the copy, so a file that does not fit is refused without
    // writing part of it.
    uint8_t* dst = board_->dram.bytes(addr, data.size());
    if (dst == nullptr)
        throw std::runtime_error(path + " does not fit DRAM at its load address");
    std::copy(data.begin(), data.end(), dst);
    return uint32_t(data.size());
}

void print_handover(const sim::RunEnd& end)
{
    std::fprintf(stderr, "%s%s", sim::describe(end).c_str(), sim::host::line_end());
}

void RunnerBoard::append_flash_log()
{
    if (options_.flash_log.empty())
        return;
    std::FILE* log = std::fopen(options_.flash_log.c_str(), "a");
    if (log == nullptr)
        throw std::runtime_error("cannot write " + options_.flash_log + ": " + std::strerror(errno));
    uint64_t since = options_.since_power_on_ns;
    for (const sim::SpiNorFlash::Command& c : board_->spi_flash.commands()) {
        LoggedOp op = logged_op(board_->spi_flash, c);
        if (c.refused || op.name == nullptr)
            continue;
        std::fprintf(log, "%llu %llu %s 0x%06x %u\n", static_cast<unsigned long long>(since + c.at_ns),
                     static_cast<unsigned long long>(since + c.busy_until_ns), op.name, op.addr, op.len);
    }
    std::fclose(log);
}

void RunnerBoard::report(const sim::RunEnd& end)
{
    if (console_)
        console_->flush();
    output_.reset();
    if (end.reason == sim::EndReason::handover)
        print_handover(end);
    if (reported_)
        return;
    reported_ = true;
    append_flash_log();
    int fd = options_.report_fd;
    if (fd < 0)
        return;
    sim::RunEnd timed = end;
    if (end.reason != sim::EndReason::power_cut)
        timed.ns = options_.since_power_on_ns + board_->now();
    std::string line = encode_run_end(timed);
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        std::fprintf(stderr, "%s: report: %s%s", runner_name(), std::strerror(errno), sim::host::line_end());
    ::close(fd);
}

}  // namespace sandbox
