// kestrel-sandbox: runs the firmware on a simulated board whose state lives
// in a board directory. Each executable runs in a runner process of its own
// (its statics are its own, as on the board); the front end prepares the
// board and follows the runs from one to the next.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox/board_dir.h"
#include "sandbox/boot_notes.h"
#include "sandbox/frontend.h"
#include "sandbox/program_image.h"
#include "sandbox/run_record.h"
#include "sim/host/console.h"

namespace {

using sandbox::Options;

void usage(FILE* to)
{
    std::fputs("usage: kestrel-sandbox COMMAND [ARGUMENT] [--cpu arm|host] [--board DIR] [--straps HEX]\n"
               "                      [--console stdio|pty]\n"
               "commands:\n"
               "  program FWPROG.bin   run the firmware programmer loaded at 0xc0100000\n"
               "  boot                 cold start from the flash: boot ROM, first stage, bootloader\n"
               "options (before or after the command):\n"
               "  --cpu arm|host       arm (default): the ARM images of the build on the emulated CPU,\n"
               "                       the code the flash and the programmer image hold; host: the host\n"
               "                       build of each executable, whatever code the flash holds\n"
               "  --board DIR          board directory (default boards/default): flash.img, dram.img\n"
               "  --straps HEX         boot straps (default 8000: SPI-flash boot, Ethernet MAC fitted)\n"
               "  --console stdio|pty  where the board's console goes (default stdio); a pty's path is\n"
               "                       printed on stderr, Ctrl-] leaves a terminal\n"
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
    std::fprintf(stderr, "%s: %s\n", sandbox::kProgramName, sandbox::boot_plan(dir.flash(), o.stop).c_str());
    if (o.cpu == "host" && sandbox::flash_differs_from_build(dir.flash(), sandbox::program_dir() + "/../../images"))
        std::fprintf(stderr, "%s: the flash holds another first stage or bootloader than this build; the host "
                     "build's run\n", sandbox::kProgramName);
}

int cmd_program(const Options& o)
{
    if (o.args.size() != 1)
        throw std::runtime_error("program takes one programmer image");
    std::ifstream in(o.args[0], std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + o.args[0]);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty())
        throw std::runtime_error(o.args[0] + " is empty");
    std::string fault = sandbox::programmer_image_fault(image);
    if (!fault.empty())
        throw std::runtime_error(o.args[0] + " is not a programmer image (" + fault + ")");
    sandbox::BoardLock lock(o.board);
    power_on(o);
    // The programmer reads no input: on stdio its console is output only.
    Options run = o;
    if (run.console == "stdio")
        run.console = "output";
    auto end = sandbox::run_stage(o.cpu == "arm" ? "arm" : "fwprog", run, o.args[0]);
    if (!end)
        return 1;
    if (end->reason == sim::EndReason::power_cut)
        return *power_cut_outcome(o, *end);
    // The programmer's reset code stops at a breakpoint after the main flow.
    if (end->reason != sim::EndReason::breakpoint) {
        std::fprintf(stderr, "%s: the programmer did not finish: %s\n", sandbox::kProgramName,
                     sandbox::describe_end(*end).c_str());
        return 1;
    }
    power_cut_outcome(o, *end);
    return 0;
}

// The runs of one power-on up to the bootloader's end: on the host the
// first stage and the bootloader each in a runner of its own, on the
// emulated CPU one runner for the whole chain; virtual time goes on from
// one run to the next. Nothing when a run failed (its message is printed).
std::optional<sim::RunEnd> power_on_runs(Options run)
{
    if (run.cpu == "arm")
        return sandbox::run_stage("arm", run);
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
    run.since_power_on_ns = end->ns;
    return sandbox::run_stage("bld", run);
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
