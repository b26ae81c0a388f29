// kestrel-run-arm: runs the real ARM images on the emulated core of the
// board of a board directory. With --image the programmer image runs from
// its first byte at the programmer's load address; without, the boot ROM
// places the first stage from the flash, which loads the bootloader, which
// hands over to the application: that hand-over ends the run. Code that the
// bootloader calls (exec, xmdl ADDR exec, the USB start step) runs on in
// the same run; a programmer image called at its load address runs as the
// build's programmer, as with --image. It reports as the host runners do
// (stderr, --report-fd); --timing adds the figures of each executable's run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/memory_map.h"
#include "sandbox/frontend.h"
#include "sandbox/program_image.h"
#include "sandbox/runner.h"
#include "sandbox/runner_board.h"
#include "sim/arm/elf_image.h"
#include "sim/arm/emulator.h"
#include "sim/host/console.h"
#include "sim/run_end.h"

namespace {

using Clock = std::chrono::steady_clock;

// One executable's stretch of the run, up to its hand-over or the end.
struct Stretch {
    std::string image;
    uint64_t instructions;
    uint64_t bus_accesses;
    uint64_t virtual_ns;  // from reset to the stretch's end
    double wall_s;
};

std::string image_name(const sim::arm::ElfImage* img)
{
    if (img == nullptr)
        return "?";
    std::string p = img->path();
    p = p.substr(p.rfind('/') + 1);
    return p.substr(0, p.rfind('.'));
}

// Flash bytes that read commands clocked out over the SPI bus.
uint64_t flash_bytes_read(const sim::SpiNorFlash& flash)
{
    uint64_t n = 0;
    for (const sim::SpiNorFlash::Command& c : flash.commands())
        if (c.opcode == sim::SpiNorFlash::op_read)
            n += c.data_len;
    return n;
}

void print_timing(const std::vector<Stretch>& stretches, sim::Board& board, uint32_t boot_rom_bytes)
{
    const char* eol = sim::host::line_end();
    std::fprintf(stderr, "timing:%s", eol);
    for (const Stretch& s : stretches)
        std::fprintf(stderr,
                     "  %-8s %12llu instructions, %10llu bus accesses, virtual %10.6f s from reset, wall %8.3f s%s",
                     s.image.c_str(), static_cast<unsigned long long>(s.instructions),
                     static_cast<unsigned long long>(s.bus_accesses), static_cast<double>(s.virtual_ns) / 1e9,
                     s.wall_s, eol);
    uint64_t bytes = flash_bytes_read(board.spi_flash);
    uint64_t frame_ns = board.spi.frame_ns();
    std::fprintf(stderr, "  flash    %12llu bytes read over SPI, %.6f s of bus time at %.3f MHz",
                 static_cast<unsigned long long>(bytes), double(bytes) * double(frame_ns) / 1e9,
                 frame_ns ? 8e3 / double(frame_ns) : 0.0);
    if (boot_rom_bytes != 0)
        std::fprintf(stderr, "; %u bytes placed by the boot ROM", boot_rom_bytes);
    std::fprintf(stderr, "%s", eol);
}

// A jump out of an executable's code is a hand-over when its hand-over
// routines made it; any other is a jump into memory that nothing started.
void check_handover(const sim::arm::ElfImage* from_image, const sim::RunEnd& end)
{
    if (end.reason != sim::EndReason::handover || from_image == nullptr)
        return;
    std::string routine = from_image->function_at(end.from);
    if (routine == "jump_to_image" || routine == "image_call")
        return;
    char why[160];
    std::snprintf(why, sizeof why, "%s jumped to 0x%08x from 0x%08x (%s), not through a hand-over",
                  image_name(from_image).c_str(), end.entry, end.from, routine.empty() ? "no function" : routine.c_str());
    throw std::runtime_error(why);
}

// One executable of the ARM build; a missing one means no ARM build there.
sim::arm::ElfImage arm_executable(const std::string& arm_dir, const std::string& name)
{
    std::string path = arm_dir + "/" + name + ".elf";
    if (::access(path.c_str(), F_OK) != 0)
        throw std::runtime_error("no ARM build in " + arm_dir + ": run ./kestrel build, or use --cpu host");
    return sim::arm::ElfImage::read(path);
}

// A call of the programmer's load address where DRAM holds a programmer
// image: the image's code is the build's programmer.
bool calls_programmer(const sim::RunEnd& end, sim::Board& board)
{
    if (end.entry != FWPROG_LOAD_ADDR)
        return false;
    const uint32_t avail = DRAM_END - FWPROG_LOAD_ADDR;
    const uint8_t* at = board.dram.bytes(FWPROG_LOAD_ADDR, avail);
    return at != nullptr && sandbox::programmer_image_at(at, avail).has_value();
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (sandbox::runner_help(argc, argv))
            return 0;
        // The board runs with its caches: the emulated CPU has them unless asked not to.
        sandbox::RunnerOptions arm_defaults;
        arm_defaults.cache = true;
        sandbox::RunnerOptions opts = sandbox::parse_runner_options(argc, argv, arm_defaults);
        // The program lives in <build>/host/sandbox; the ARM build in <build>/arm.
        std::string arm_dir = opts.arm_dir.empty() ? sandbox::program_dir() + "/../../arm" : opts.arm_dir;
        sandbox::RunnerBoard runner(opts);
        sim::Board& board = runner.board();
        sim::arm::Emulator emu(board);
        for (const sandbox::StuckBit& b : runner.stuck_bits())
            emu.memory().inject_stuck_bits(b.addr, b.mask, b.value);

        uint32_t boot_rom_bytes = 0;
        if (!opts.image.empty()) {
            emu.add_image(arm_executable(arm_dir, "fwprog"));
            runner.load_file(opts.image, FWPROG_LOAD_ADDR);
            emu.reset(FWPROG_LOAD_ADDR);
        } else {
            emu.add_image(arm_executable(arm_dir, "bst"));
            emu.add_image(arm_executable(arm_dir, "bld"));
            sim::BootRomLoad load = runner.boot_rom();
            boot_rom_bytes = load.code_len;
            emu.reset(load.entry);
        }

        std::vector<Stretch> stretches;
        sim::RunEnd end;
        for (;;) {
            Clock::time_point wall = Clock::now();
            uint64_t insns = emu.instructions();
            uint64_t accesses = emu.bus_accesses();
            end = emu.run();
            check_handover(emu.current_image(), end);
            stretches.push_back({image_name(emu.current_image()), emu.instructions() - insns,
                                 emu.bus_accesses() - accesses, board.now(),
                                 std::chrono::duration<double>(Clock::now() - wall).count()});
            if (end.reason != sim::EndReason::handover)
                break;
            // Called code runs on; a jump goes on only to the entry of another executable of the run.
            const bool call = emu.last_handover() == sim::arm::Emulator::Handover::call;
            const sim::arm::ElfImage* next = emu.image_at(end.entry);
            if (!call && (next == nullptr || next == emu.current_image() || end.entry != next->entry()))
                break;
            sandbox::print_handover(end);
            if (call && next == nullptr && calls_programmer(end, board))
                emu.add_image(arm_executable(arm_dir, "fwprog"));
        }
        end.image = image_name(emu.current_image());
        runner.report(end);
        if (opts.timing)
            print_timing(stretches, board, boot_rom_bytes);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", sandbox::runner_name(), e.what());
        return 1;
    }
}
