/*
 * Builds the flash contents an operation starts from, runs the operation in a separate sandbox
 * process with or without a power cut, and judges the board that is left. A board is a directory
 * under the bench's own, and its flash.img carries the state from run to power_on. The starting
 * flashes and uncut timelines are made on first use and kept in the bench, so later cuts reuse
 * them. After a cut run, power_on classifies the next boot from its exit status and text, while
 * lost_sectors and stale_slots compare flash bytes with the starting flash or the partition table.
 */
#include "sandbox/testing/power_cut_bench.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "formats/part_image.h"
#include "formats/partitions.h"
#include "formats/ptb.h"
#include "platform/memory_map.h"
#include "sim/crc32.h"
#include "sim/spi_flash.h"
#include "sim/testing/noise.h"

namespace sandbox::testing {

namespace {

// The unit that is erased as a whole. It has to stay a power of two and a multiple of kSector,
// because lost_sectors finds a unit by masking and walks it sector by sector.
constexpr uint32_t kUnit = 4096;
constexpr uint32_t kSector = SM_SECTOR_SIZE;
// A power-on that has not ended by then loops.
constexpr const char* kPowerOnBoundMs = "5000";
// What the shell answers to the typed help.
constexpr const char* kHelpAnswer = "Use 'help' to get help on a specific command";
// Lines with which the first stage and the bootloader stop on purpose.
constexpr const char* kStopMessages[] = {"firmware was invalid!!", "partition appears damaged",
                                         "eeprom read sector failed!", "System halted", "illegal partition ID."};

// Converts a partition's sector extent to a half-open byte range. With 512-byte sectors, start
// sector 8 and 4 sectors give {4096, 6144}.
std::pair<uint32_t, uint32_t> part_range(int id)
{
    const part_extent& e = PART_SPI_FLASH.parts[id];
    return {e.start_sector * kSector, (e.start_sector + e.sectors) * kSector};
}

// Both ranges are half-open, so neighbours do not overlap: [0, 512) against [512, 1024) fails on
// b0 < a1.
bool overlaps(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) { return a0 < b1 && b0 < a1; }

bool all_blank(const bytes& b, uint32_t from, uint32_t to)
{
    return std::all_of(b.begin() + from, b.begin() + to, [](uint8_t v) { return v == 0xff; });
}

// The shell command of an operation, or null for a programmer run.
const char* shell_command(Operation op)
{
    switch (op) {
    case Operation::setenv: return "setenv lan_ip 10.0.0.2";
    case Operation::erase_dsp: return "erase dsp";
    case Operation::erase_rom: return "erase rom";
    default: return nullptr;
    }
}

// The entry of the last hand-over that the sandbox reported, if any.
std::optional<uint32_t> last_handover(const std::string& err)
{
    size_t at = err.rfind("handover: entry=0x");
    if (at == std::string::npos)
        return std::nullopt;
    // 18 is the length of the search text, so parsing starts at the first hex digit after 0x and
    // ends at the first character that is not one. The two must change together.
    return uint32_t(std::strtoul(err.c_str() + at + 18, nullptr, 16));
}

// Where the application starts: the load address of the build's pri image.
uint32_t app_entry()
{
    bytes img = read_file(images_dir() / "pri.img", 0, sizeof(part_image_header));
    part_image_header h;
    std::memcpy(&h, img.data(), std::min(img.size(), sizeof h));
    return h.mem_addr.get();
}

}  // namespace

std::string milliseconds(uint64_t ns)
{
    char buf[40];
    // The remainder is padded to six digits, without which small fractions would grow: 1000050 ns
    // must give 1.000050, not 1.50.
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(ns / 1'000'000),
                  static_cast<unsigned long long>(ns % 1'000'000));
    return buf;
}

const char* operation_name(Operation op)
{
    // With no default label, a compiler can warn when a new enumerator lacks a name; the return
    // after the switch serves only values outside the enumeration.
    switch (op) {
    case Operation::program_blank: return "program on a blank board";
    case Operation::program_old: return "program over an older firmware";
    case Operation::setenv: return "setenv";
    case Operation::erase_dsp: return "erase dsp";
    case Operation::erase_rom: return "erase rom";
    }
    return "?";
}

const char* outcome_name(Outcome o)
{
    switch (o) {
    case Outcome::boots: return "boots the application";
    case Outcome::shell: return "a message and the shell";
    case Outcome::stop: return "a message and a stop";
    case Outcome::rom_refuses: return "the boot ROM refuses";
    case Outcome::trap: return "a silent trap";
    case Outcome::loop: return "an endless loop";
    case Outcome::jump: return "a jump into random memory";
    case Outcome::dead_shell: return "a shell that answers nothing";
    }
    return "?";
}

bool outcome_allowed(Outcome o)
{
    // Lists what is accepted, so an outcome added later counts as not allowed until it is named
    // here.
    return o == Outcome::boots || o == Outcome::shell || o == Outcome::stop || o == Outcome::rom_refuses;
}

std::vector<FlashOp> read_flash_log(const fs::path& file)
{
    std::vector<FlashOp> ops;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        FlashOp op;
        std::string addr;
        // The address is read as text and parsed as hex below, while the times and the length are
        // decimal. A line that lacks a field or has a malformed number is skipped, and a file that
        // cannot be opened gives an empty list.
        if (fields >> op.start_ns >> op.end_ns >> op.kind >> addr >> op.len) {
            op.addr = uint32_t(std::strtoul(addr.c_str(), nullptr, 16));
            ops.push_back(op);
        }
    }
    return ops;
}

PowerCutBench::PowerCutBench(const fs::path& dir, Cpu cpu) : dir_(dir), cpu_(cpu) {}

sim::host::ProcessResult PowerCutBench::sandbox(const std::vector<std::string>& args, const std::string& typed) const
{
    std::vector<std::string> argv = {KESTREL_SANDBOX_PATH, "--cpu", cpu_name(cpu_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return sim::host::run_process(argv, typed);
}

// An older firmware: the same first stage and bootloader, each longer by a
// tail that lands in its .bss (cleared at its start), other versions and
// dates, and other payloads, so that each partition's bytes differ.
void PowerCutBench::make_images()
{
    // The path doubles as the mark that the images exist, so the tools run once per bench.
    if (!old_fwprog_.empty())
        return;
    const std::string tool = KESTREL_HOST_IMAGE_TOOL_PATH;
    const fs::path arm = arm_build_dir(), old = dir_ / "old";
    fs::create_directories(old);
    auto file = [&](const char* name) { return (old / name).string(); };
    for (const char* code : {"bst.bin", "bld.bin"}) {
        bytes b = read_file(arm / code);
        bytes tail = sim::testing::noise(0x1000, 22);
        b.insert(b.end(), tail.begin(), tail.end());
        write_file(old / code, b);
    }
    write_file(old / "app.bin", sim::testing::noise(0x8000, 23));
    write_file(old / "rom.bin", sim::testing::noise(0x10000, 21));
    write_file(old / "dsp.bin", sim::testing::noise(0x2000, 24));
    auto r = sim::host::run_process({"gzip", "-9", "-n", "-k", "-f", file("app.bin"), file("dsp.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> aged = {"--version", "0.9", "--date", "2026-06-01"};
    auto make = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), tool);
        // Inserts the version and date before the last two arguments, so each call below must end
        // with -o and its file.
        argv.insert(argv.end() - 2, aged.begin(), aged.end());
        auto made = sim::host::run_process(argv);
        EXPECT_EQ(made.status, 0) << made.err;
    };
    make({"bst", "--code", file("bst.bin"), "-o", file("bst.img")});
    make({"part", "--payload", file("bld.bin"), "--addr", "0xc0000000", "-o", file("bld.img")});
    make({"part", "--payload", file("app.bin.gz"), "--addr", "0xc0100000", "--gzip", "-o", file("pri.img")});
    make({"part", "--payload", file("rom.bin"), "--addr", "0", "--no-load", "-o", file("rom.img")});
    make({"part", "--payload", file("dsp.bin.gz"), "--addr", "0xc34fffb0", "--gzip", "-o", file("dsp.img")});
    old_fwprog_ = file("fwprog.bin");
    r = sim::host::run_process({tool, "fwprog", "--code", (arm / "fwprog.bin").string(), "--bst", file("bst.img"),
                                "--bld", file("bld.img"), "--pri", file("pri.img"), "--rom", file("rom.img"), "--dsp",
                                file("dsp.img"), "-o", old_fwprog_});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The user data over a flash without firmware, programmed with fwprog (on
// the host CPU: both CPUs leave the same flash).
bytes PowerCutBench::programmed(const std::string& fwprog)
{
    // The board is named after the directory that holds the programmer: old/fwprog.bin gets
    // fixture-old. That keeps the older firmware's fixture apart from the build's.
    fs::path b = dir_ / ("fixture-" + fs::path(fwprog).parent_path().filename().string());
    fs::create_directories(b);
    write_file(b / "flash.img", flash_before(Operation::program_blank));
    auto r = sim::host::run_process({KESTREL_SANDBOX_PATH, "--cpu", "host", "program", fwprog, "--board", b.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(b / "flash.img");
}

const bytes& PowerCutBench::flash_before(Operation op)
{
    // Each cached flash is filled once and then left alone, so the returned references stay good
    // as long as the bench does.
    if (!user_data_) {
        // The storage area and what lies past it hold data; the rest is blank.
        uint32_t stg = part_range(PART_ID_STG).first;
        user_data_ = bytes(stg, 0xff);
        bytes data = sim::testing::noise(sim::SpiNorFlash::kDefaultSize - stg, 5);
        user_data_->insert(user_data_->end(), data.begin(), data.end());
    }
    switch (op) {
    case Operation::program_blank: return *user_data_;
    case Operation::program_old:
        if (!old_flash_) {
            make_images();
            old_flash_ = programmed(old_fwprog_);
        }
        return *old_flash_;
    default:
        // The shell operations start from the build's own firmware. The call to programmed comes
        // back here for program_blank, which needs only user_data_, so the recursion ends there.
        if (!new_flash_)
            new_flash_ = programmed((images_dir() / "fwprog.bin").string());
        return *new_flash_;
    }
}

std::vector<std::pair<uint32_t, uint32_t>> PowerCutBench::own_ranges(Operation op)
{
    auto ptb = part_range(PART_ID_PTB);
    switch (op) {
    case Operation::program_blank:
    // One range from the start of flash to the end of the DSP partition, so everything between
    // counts as the programmer's own.
    case Operation::program_old: return {{0, part_range(PART_ID_DSP).second}};
    case Operation::setenv: return {ptb};
    case Operation::erase_dsp: return {ptb, part_range(PART_ID_DSP)};
    case Operation::erase_rom: return {ptb, part_range(PART_ID_ROM)};
    }
    return {};
}

sim::host::ProcessResult PowerCutBench::run(Operation op, const std::string& name, std::optional<Cut> cut)
{
    const bytes& before = flash_before(op);
    fs::path b = board(name);
    fs::create_directories(b);
    // Rewrites the flash on each run, so a board name can be used again without traces of an
    // earlier cut.
    write_file(b / "flash.img", before);
    std::vector<std::string> args;
    std::string typed;
    if (const char* command = shell_command(op)) {
        args = {"boot", "--stop"};
        typed = std::string(command) + "\r";
    } else {
        args = {"program", (images_dir() / "fwprog.bin").string()};
    }
    args.insert(args.end(), {"--board", b.string(), "--flash-log", (b / "flash.log").string()});
    if (cut)
        args.insert(args.end(), {"--power-cut", milliseconds(cut->ns), "--power-cut-seed", std::to_string(cut->seed)});
    return sandbox(args, typed);
}

const std::vector<FlashOp>& PowerCutBench::timeline(Operation op)
{
    for (const auto& [o, ops] : timelines_)
        if (o == op)
            return ops;
    std::string name = std::string("timeline-") + std::to_string(int(op));
    auto r = run(op, name);
    EXPECT_EQ(r.status, 0) << r.err;
    // Appending can move the stored entries, so a reference from an earlier call holds only until
    // another operation's timeline is added.
    timelines_.emplace_back(op, read_flash_log(board(name) / "flash.log"));
    EXPECT_FALSE(timelines_.back().second.empty()) << operation_name(op) << " wrote nothing";
    return timelines_.back().second;
}

Outcome PowerCutBench::power_on(const std::string& name, std::string* said)
{
    // Here the power cut is only a time limit on the boot. The typed help lets a working shell be
    // told from a dead one.
    auto r = sandbox({"boot", "--board", board(name).string(), "--power-cut", kPowerOnBoundMs}, "help\r");
    if (said != nullptr)
        *said = r.out + r.err;
    std::optional<uint32_t> entry = last_handover(r.err);
    // The first stage hands over to the bootloader, the bootloader to the application.
    static const uint32_t app = app_entry();
    // Tested before the exit status, so a wild hand-over is reported as a jump even if the run
    // then loops or traps.
    if (entry && *entry != app && *entry != BLD_LOAD_ADDR)
        return Outcome::jump;
    if (r.status == 3)
        return Outcome::loop;
    if (r.status == 0) {
        // An empty entry never equals app, so a run without a hand-over goes on to the shell test.
        if (entry == app)
            return Outcome::boots;
        return r.out.find(kHelpAnswer) != std::string::npos ? Outcome::shell : Outcome::dead_shell;
    }
    if (r.err.find("boot ROM:") != std::string::npos)
        return Outcome::rom_refuses;
    bool plain_halt = r.err.find("stopped: halted\n") != std::string::npos;
    bool message = std::any_of(std::begin(kStopMessages), std::end(kStopMessages),
                               [&](const char* m) { return r.out.find(m) != std::string::npos; });
    // A stop needs both a plain halt and a known message; a halt in silence, or a message followed
    // by another kind of stop, counts as a trap.
    return plain_halt && message ? Outcome::stop : Outcome::trap;
}

std::vector<uint32_t> PowerCutBench::lost_sectors(Operation op, const bytes& after, uint64_t cut_ns)
{
    const bytes& before = flash_before(op);
    const auto own = own_ranges(op);
    auto is_own = [&](uint32_t from, uint32_t to) {
        return std::any_of(own.begin(), own.end(), [&](auto r) { return overlaps(from, to, r.first, r.second); });
    };
    // The cut fell while the unit was erased or written back.
    auto in_unit_window = [&](uint32_t unit) {
        // The window runs from the first start to the last end of the operations touching the
        // unit, gaps included. An erase at 100 to 200 and a program at 250 to 300 cover a cut at
        // 220 but not one at 300. A unit never touched keeps last at 0, so no cut falls in it.
        uint64_t first = UINT64_MAX, last = 0;
        for (const FlashOp& o : timeline(op))
            if (overlaps(o.addr, o.addr + o.len, unit, unit + kUnit)) {
                first = std::min(first, o.start_ns);
                last = std::max(last, o.end_ns);
            }
        return first <= cut_ns && cut_ns < last;
    };
    std::vector<uint32_t> lost;
    for (uint32_t at = 0; at < before.size() && at < after.size(); at += kSector) {
        if (is_own(at, at + kSector) || std::memcmp(&before[at], &after[at], kSector) == 0)
            continue;
        // Rounds down to the erase unit: a changed sector at 0x2600 belongs to unit 0x2000. If the
        // operation's range starts at 0x2800 and held data there, a cut inside the unit's window
        // excuses the change; otherwise sector 19 is reported.
        uint32_t unit = at & ~(kUnit - 1);
        bool own_data = false;
        for (uint32_t s = unit; s < unit + kUnit; s += kSector)
            own_data = own_data || (is_own(s, s + kSector) && !all_blank(before, s, s + kSector));
        if (own_data && in_unit_window(unit))
            continue;
        lost.push_back(at / kSector);
    }
    return lost;
}

std::vector<std::string> PowerCutBench::stale_slots(Operation op, const bytes& after)
{
    std::vector<std::string> stale;
    const auto own = own_ranges(op);
    for (int id : {PART_ID_BLD, PART_ID_PRI, PART_ID_ROM, PART_ID_DSP}) {
        auto [start, end] = part_range(id);
        // Only a partition whose exact range is in the list is checked, so erase_dsp checks the
        // DSP slot alone. The single wide range of a programmer run does not match partitions that
        // lie inside it.
        if (std::find(own.begin(), own.end(), std::make_pair(start, end)) == own.end())
            continue;
        ptb_part_entry slot;
        std::memcpy(&slot, &after[part_range(PART_ID_PTB).first + ptb_slot_of(id) * sizeof slot], sizeof slot);
        // A slot without the magic, an empty one or one longer than its partition does not count
        // as valid. The length test also keeps the checksum below within the partition.
        if (slot.magic.get() != PTB_MAGIC || ptb_entry_empty(slot) || slot.img_len.get() > end - start)
            continue;
        if (sim::crc32(&after[start], slot.img_len.get()) != slot.crc32.get())
            stale.push_back(PART_NAMES[id]);
    }
    return stale;
}

}  // namespace sandbox::testing
