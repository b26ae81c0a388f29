// kestrel-sandbox: runs the firmware on a simulated board whose state lives
// in a board directory. Each executable runs in a runner process of its own
// (its statics are its own, as on the board); the front end prepares the
// board and follows the runs from one to the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/fw_header.h"
#include "platform/memory_map.h"
#include "sandbox/board_dir.h"
#include "sandbox/boot_notes.h"
#include "sandbox/frontend.h"
#include "sandbox/program_image.h"
#include "sandbox/run_record.h"
#include "sim/host/console.h"
#include "sim/spi_flash.h"

namespace {

using sandbox::Options;

void usage(FILE* to)
{
    std::fputs("usage: kestrel-sandbox COMMAND [ARGUMENT] [--cpu arm|host] [--board DIR] [--straps HEX]\n"
               "                      [--console stdio|pty]\n"
               "commands:\n"
               "  program FWPROG.bin   run the firmware programmer loaded at 0xc0100000\n"
               "  boot                 cold start from the flash: boot ROM, first stage, bootloader\n"
               "  compare FWPROG.bin   exit 0 when the board's flash holds every image that FWPROG.bin\n"
               "                       carries, 1 (naming the others) when not\n"
               "  prepare FWPROG.bin   program the board when its flash does not hold FWPROG.bin's images\n"
               "                       (afresh when it has none, or with --fresh; else over its flash);\n"
               "                       the board is replaced only when the programming succeeded\n"
               "options (before or after the command):\n"
               "  --cpu arm|host       arm (default): the ARM images of the build on the emulated CPU,\n"
               "                       the code the flash and the programmer image hold; host: the host\n"
               "                       build of each executable, whatever code the flash holds\n"
               "  --board DIR          board directory (default boards/default): flash.img, dram.img\n"
               "  --straps HEX         boot straps (default 8000: SPI-flash boot, Ethernet MAC fitted)\n"
               "  --console stdio|pty  where the board's console goes (default stdio); a pty's path is\n"
               "                       printed on stderr, Ctrl-] leaves a terminal\n"
               "  --fresh              prepare: a blank flash, whatever the board holds\n"
               "  --stop               boot: press ESC in the start-up key window, so the shell opens\n"
               "  --stuck-bit A:M:V    DRAM bits of mask M in the word at A always read as in V\n"
               "  --tap NAME           the board's Ethernet on the existing TAP device NAME\n"
               "  --usb-load A:FILE    the USB host downloads FILE to address A once usbdl serves it\n"
               "                       (repeated: in order)\n"
               "  --usb-start A        then the USB host has the board start at address A\n"
               "  --timing             cpu arm: per executable, the instructions run, the virtual time\n"
               "                       to each hand-over, the wall time and the flash bytes read\n"
               "  --cache on|off       the data cache and write buffer between the CPU and DRAM\n"
               "                       (default on with --cpu arm, off with --cpu host)\n"
               "  --power-cut MS       the board loses its power MS virtual milliseconds after its\n"
               "                       power-on (up to six decimals): the run ends there, the flash\n"
               "                       stays as it was then (exit status 3)\n"
               "  --power-cut-seed N   the seed of the random bytes that a flash program or erase in\n"
               "                       progress at the cut leaves over its range (default 0)\n"
               "  --flash-log FILE     each program and erase of the flash, one line: its start and\n"
               "                       end in ns from the power-on, its kind, address and length\n"
               "piped input is typed on the console; the run ends once it is used up\n",
               to);
}

// The exit status of a run that the power cut ended.
constexpr int kPowerCutStatus = 3;

// A power-on of the board: the directory and its flash exist, DRAM is clear,
// the flash log starts empty.
void power_on(const Options& o)
{
    sandbox::BoardDir dir(o.board, true);
    if (o.flash_log.empty())
        return;
    std::FILE* log = std::fopen(o.flash_log.c_str(), "w");
    if (log == nullptr)
        throw std::runtime_error("cannot write " + o.flash_log);
    std::fclose(log);
}

// A run's end when a power cut was asked for: the cut's exit status, or a
// word that the run ended before the cut, or nothing.
std::optional<int> power_cut_outcome(const Options& o, const sim::RunEnd& end)
{
    if (end.reason == sim::EndReason::power_cut) {
        std::fprintf(stderr, "%s: power cut at %.6f ms from the power-on\n", sandbox::kProgramName,
                     double(end.ns) / 1e6);
        return kPowerCutStatus;
    }
    if (o.power_cut_ns)
        std::fprintf(stderr, "%s: the run ended at %.6f ms from the power-on, before the power cut\n",
                     sandbox::kProgramName, double(end.ns) / 1e6);
    return std::nullopt;
}

// What the boot will do, and on the host CPU a word when the host build's
// first stage and bootloader stand in for other ones in the flash.
void tell_before_boot(const Options& o)
{
    sandbox::BoardDir dir(o.board, false);
    namespace fs = std::filesystem;
    const std::string program_command =
        fs::path(sandbox::program_dir() + "/" + sandbox::kProgramName).lexically_normal().string() + " program " +
        fs::path(sandbox::program_dir() + "/../../images/fwprog.bin").lexically_normal().string() + " --board " + o.board;
    std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName,
                 sandbox::boot_plan(dir.flash(), o.stop, program_command).c_str());
    if (o.cpu == "host" && sandbox::flash_differs_from_build(dir.flash(), sandbox::program_dir() + "/../../images"))
        std::fprintf(stderr, "%s: the flash holds another first stage or bootloader than this build; the host "
                     "build's run\n", sandbox::kProgramName);
}

// The programmer's reset code stops at a breakpoint after the main flow;
// true when its run got there.
bool programmer_finished(const sim::RunEnd& end)
{
    if (end.reason == sim::EndReason::breakpoint)
        return true;
    std::fprintf(stderr, "%s: the programmer did not finish: %s\n", sandbox::kProgramName,
                 sandbox::describe_end(end).c_str());
    return false;
}

// The programmer reads no input: on stdio its console is output only.
Options programmer_run(const Options& o)
{
    Options run = o;
    if (run.console == "stdio")
        run.console = "output";
    return run;
}

// The programmer's result block names no image that failed.
bool programmer_succeeded(const Options& o)
{
    sandbox::BoardDir dir(o.board, false);
    std::string failed = sandbox::programmer_result_fault(dir.dram() + (FWPROG_REPORT_ADDR - DRAM_BASE));
    if (failed.empty())
        return true;
    std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName, failed.c_str());
    return false;
}

// The exit status of a programmer's run that ended as it should: 0 when it
// finished and its result block names no image that failed.
int programmer_status(const sim::RunEnd& end, const Options& o)
{
    return programmer_finished(end) && programmer_succeeded(o) ? 0 : 1;
}

// "a, b, c"
std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& name : names)
        s += (s.empty() ? "" : ", ") + name;
    return s;
}

// The command's one argument, a programmer image.
std::vector<uint8_t> programmer_image_argument(const Options& o)
{
    if (o.args.size() != 1)
        throw std::runtime_error(o.command + " takes one programmer image");
    std::vector<uint8_t> image = sandbox::read_file(o.args[0]);
    std::string fault = sandbox::programmer_image_fault(image);
    if (!fault.empty())
        throw std::runtime_error(o.args[0] + " is not a programmer image (" + fault + ")");
    return image;
}

// Runs the programmer image of the command's argument on the board.
int program_board(const Options& o)
{
    sandbox::BoardLock lock(o.board);
    power_on(o);
    auto end = sandbox::run_stage(o.cpu == "arm" ? "arm" : "fwprog", programmer_run(o), o.args[0]);
    if (!end)
        return 1;
    if (auto cut = power_cut_outcome(o, *end))
        return *cut;
    return programmer_status(*end, o);
}

int cmd_program(const Options& o)
{
    programmer_image_argument(o);
    return program_board(o);
}

// The length of the programmer image that the bootloader's run ended by
// calling at the programmer's load address (a call leaves the MMU on, the
// one-way jump turns it off), or nothing.
std::optional<uint32_t> called_programmer(const sim::RunEnd& end, const Options& o)
{
    if (end.reason != sim::EndReason::handover || !end.mmu_on() || end.entry != FWPROG_LOAD_ADDR)
        return std::nullopt;
    sandbox::BoardDir dir(o.board, false);
    return sandbox::programmer_image_at(dir.dram() + (FWPROG_LOAD_ADDR - DRAM_BASE), DRAM_END - FWPROG_LOAD_ADDR);
}

// The host build's programmer on the image that the bootloader called,
// where it lies (the emulated CPU runs the image's own code instead).
std::optional<sim::RunEnd> run_called_programmer(const Options& o, uint32_t len)
{
    Options run = programmer_run(o);
    run.loaded_len = len;
    std::erase_if(run.shared, [](const auto& opt) { return opt.first.rfind("--usb-", 0) == 0; });
    auto end = sandbox::run_stage("fwprog", run);
    if (end)
        end->image = "fwprog";
    return end;
}

// A flash file of the board's flash size (a board's directory may hold a
// file cut short).
bool holds_flash_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == sim::SpiNorFlash::kDefaultSize;
}

// "the flash of BOARD does not hold the IMAGES of FWPROG" for a flash file
// that lacks images of the programmer image o names; empty when it holds
// them all.
std::string flash_lacks(const Options& o, const std::string& board, const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> flash = sandbox::read_file(sandbox::BoardDir::flash_path(board));
    std::vector<std::string> missing = sandbox::images_not_on_flash(flash.data(), flash.size(), image);
    if (missing.empty())
        return {};
    return "the flash of " + board + " does not hold the " + joined(missing) + " of " + o.args[0];
}

// Whether the board's flash holds every image that the programmer image
// carries; the board is not made when missing.
int cmd_compare(const Options& o)
{
    std::vector<uint8_t> image = programmer_image_argument(o);
    if (!holds_flash_file(sandbox::BoardDir::flash_path(o.board))) {
        std::fprintf(stderr, "%s: %s has no flash\n", sandbox::kProgramName, o.board.c_str());
        return 1;
    }
    std::string lacks = flash_lacks(o, o.board, image);
    if (lacks.empty())
        return 0;
    std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName, lacks.c_str());
    return 1;
}

// Makes the board hold the programmer image's images. A board without a
// flash, or every board with --fresh, is programmed afresh; a board that
// holds other images is reprogrammed over a copy of its flash (its
// parameters and storage stay). The programming runs in a directory beside
// the board that replaces it only once it succeeded, so an interrupted or
// failed run leaves the board as it was.
int cmd_prepare(const Options& o)
{
    namespace fs = std::filesystem;
    std::vector<uint8_t> image = programmer_image_argument(o);
    fs::path board = fs::path(o.board).lexically_normal();
    if (board.filename().empty())
        board = board.parent_path();
    const std::string flash_path = sandbox::BoardDir::flash_path(board.string());
    std::string lacks;
    if (holds_flash_file(flash_path) && !o.fresh) {
        lacks = flash_lacks(o, board.string(), image);
        if (lacks.empty())
            return 0;
    }
    sandbox::BoardLock lock(board.string());
    const fs::path next = board.string() + ".new", old = board.string() + ".old";
    fs::remove_all(next);
    fs::remove_all(old);
    fs::create_directories(next);
    if (lacks.empty()) {
        std::fprintf(stderr, "%s: programming a fresh board in %s\n", sandbox::kProgramName, board.c_str());
    } else {
        std::fprintf(stderr, "%s: %s: reprogramming it\n", sandbox::kProgramName, lacks.c_str());
        fs::copy_file(flash_path, sandbox::BoardDir::flash_path(next.string()));
    }
    Options run = o;
    run.board = next.string();
    if (int status = program_board(run); status != 0) {
        fs::remove_all(next);
        std::fprintf(stderr, "%s: %s is left as it was\n", sandbox::kProgramName, board.c_str());
        return status;
    }
    // One step where the file system can swap the two, so that no instant
    // is without a board.
    if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, board.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(next);
        return 0;
    }
    fs::rename(board, old);
    fs::rename(next, board);
    fs::remove_all(old);
    return 0;
}

// The first stage hands over to the bootloader where the bootloader is
// linked; a hand-over anywhere else ends the boot with a message, on both
// CPUs.
bool first_stage_entered_bootloader(const sim::RunEnd& end)
{
    if (end.entry == BLD_LOAD_ADDR)
        return true;
    std::fprintf(stderr, "%s: the first stage handed over to 0x%08x, not to the bootloader at 0x%08x\n",
                 sandbox::kProgramName, end.entry, BLD_LOAD_ADDR);
    return false;
}

// The runs of one power-on up to the bootloader's end: on the host the
// first stage and the bootloader each in a runner of its own (and the
// programmer when the bootloader called one), on the emulated CPU one
// runner for the whole chain; virtual time goes on from one run to the
// next. Nothing when a run failed (its message is printed).
std::optional<sim::RunEnd> power_on_runs(Options run)
{
    if (run.cpu == "arm") {
        // The emulated CPU's run goes on into the bootloader by itself.
        auto end = sandbox::run_stage("arm", run);
        if (end && end->reason == sim::EndReason::handover && end->image == "bst" &&
            !first_stage_entered_bootloader(*end))
            return std::nullopt;
        return end;
    }
    // The first stage reads nothing: on stdio its console is output only.
    Options first = run;
    if (first.console == "stdio")
        first.console = "output";
    auto end = sandbox::run_stage("bst", first);
    if (!end)
        return std::nullopt;
    if (end->reason == sim::EndReason::power_cut)
        return end;
    if (end->reason != sim::EndReason::handover) {
        std::fprintf(stderr, "%s: the first stage stopped: %s\n", sandbox::kProgramName,
                     sandbox::describe_end(*end).c_str());
        return std::nullopt;
    }
    if (!first_stage_entered_bootloader(*end))
        return std::nullopt;
    run.since_power_on_ns = end->ns;
    end = sandbox::run_stage("bld", run);
    if (!end || end->reason == sim::EndReason::power_cut)
        return end;
    if (auto len = called_programmer(*end, run)) {
        run.since_power_on_ns = end->ns;
        return run_called_programmer(run, *len);
    }
    return end;
}

int cmd_boot(const Options& o)
{
    if (!o.args.empty())
        throw std::runtime_error("boot takes no argument");
    sandbox::BoardLock lock(o.board);
    power_on(o);
    tell_before_boot(o);
    Options run = o;
    if (o.console == "pty")
        run.console_fd = sim::host::open_console_pty();
    for (;;) {
        auto end = power_on_runs(run);
        if (!end)
            return 1;
        if (end->reason == sim::EndReason::power_cut)
            return *power_cut_outcome(o, *end);
        // A chip reset (the reboot command) starts the boot again; the
        // board keeps its power.
        if (end->reason == sim::EndReason::reset) {
            run.since_power_on_ns = end->ns;
            continue;
        }
        // A programmer that the bootloader started ends the run as `program` does.
        if (end->image == "fwprog")
            return programmer_status(*end, run);
        // The application was started, or the console ended the run.
        if (end->reason == sim::EndReason::handover || end->reason == sim::EndReason::stopped) {
            power_cut_outcome(o, *end);
            return 0;
        }
        // The emulated CPU's runner names the executable that stopped.
        const char* stage = end->image == "bst" ? "the first stage" : "the bootloader";
        std::fprintf(stderr, "%s: %s stopped: %s\n", sandbox::kProgramName, stage, sandbox::describe_end(*end).c_str());
        return 1;
    }
}

struct Command {
    const char* name;
    int (*run)(const Options&);
};

constexpr Command kCommands[] = {
    {"program", cmd_program},
    {"boot", cmd_boot},
    {"compare", cmd_compare},
    {"prepare", cmd_prepare},
};

}  // namespace

int main(int argc, char** argv)
{
    try {
        Options o = sandbox::parse_options(argc, argv);
        sandbox::guard_user_terminal();
        if (o.command.empty() || o.command == "help") {
            usage(o.command.empty() ? stderr : stdout);
            return o.command.empty() ? 2 : 0;
        }
        for (const Command& c : kCommands)
            if (o.command == c.name)
                return c.run(o);
        std::fprintf(stderr, "%s: unknown command '%s'\n", sandbox::kProgramName, o.command.c_str());
        usage(stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName, e.what());
        return 1;
    }
}
