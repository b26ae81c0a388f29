// Power cuts on a board in a scratch directory: the operations that a cut
// may hit (a programmer run, setenv, erase), the flash each starts from, the
// timeline of an uncut run, the cut run itself, and what the power-on after
// it shows: the outcome and the data outside the operation that changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/system_test.h"

namespace sandbox::testing {

// What the firmware does when the power goes.
enum class Operation {
    program_blank,  // the build's programmer on a board without firmware
    program_old,    // the build's programmer over an older firmware
    setenv,
    erase_dsp,
    erase_rom,
};
const char* operation_name(Operation op);
// A programmer run, which rewrites slots as it goes.
inline bool programs(Operation op)
{
    return op == Operation::program_blank || op == Operation::program_old;
}

// What a power-on shows.
enum class Outcome {
    boots,        // the bootloader starts the application
    shell,        // a message, and a shell that answers
    stop,         // a message, and a stop
    rom_refuses,  // the boot ROM takes no first stage
    trap,         // an exception, or a stop without a message
    loop,         // no end before the bound
    jump,         // a hand-over to anywhere but the started image's entry
    dead_shell,   // a shell that answers no command
};
const char* outcome_name(Outcome o);
bool outcome_allowed(Outcome o);

// One program or erase of the flash, from the sandbox's flash log.
struct FlashOp {
    uint64_t start_ns = 0, end_ns = 0;
    std::string kind;
    uint32_t addr = 0, len = 0;
    bool erase() const { return kind.rfind("erase", 0) == 0; }
};

struct Cut {
    uint64_t ns;
    uint64_t seed;
};

class PowerCutBench {
public:
    // Boards and images live in dir; the operations run on cpu.
    PowerCutBench(const fs::path& dir, Cpu cpu);

    // The flash that the operation starts from: user data in the storage
    // area and past it, and the firmware that the operation needs.
    const bytes& flash_before(Operation op);
    // The byte ranges that the operation writes: its partitions, the table.
    static std::vector<std::pair<uint32_t, uint32_t>> own_ranges(Operation op);

    // Runs the operation on the board dir/name, from its flash before, up
    // to the cut; the flash log lands in the board directory.
    sim::host::ProcessResult run(Operation op, const std::string& name, std::optional<Cut> cut = std::nullopt);
    // The uncut run's programs and erases (kept per operation).
    const std::vector<FlashOp>& timeline(Operation op);

    // A power-on of the board, bounded in virtual time, and what it shows;
    // the console's text is kept in said.
    Outcome power_on(const std::string& name, std::string* said = nullptr);

    fs::path board(const std::string& name) const { return dir_ / name; }
    bytes flash_of(const std::string& name) const { return read_file(board(name) / "flash.img"); }

    // The 512-byte sectors outside the operation's ranges that differ from
    // before, except those that the design cannot keep: kept sectors of an
    // erase unit shared with the operation, when the operation's own
    // sectors there held data and the cut fell while that unit was erased
    // and written back.
    std::vector<uint32_t> lost_sectors(Operation op, const bytes& after, uint64_t cut_ns);
    // The table's slots of the partitions that the operation erases that
    // stay valid over other data.
    static std::vector<std::string> stale_slots(Operation op, const bytes& after);

private:
    sim::host::ProcessResult sandbox(const std::vector<std::string>& args, const std::string& typed = {}) const;
    void make_images();
    bytes programmed(const std::string& fwprog);

    fs::path dir_;
    Cpu cpu_;
    std::string old_fwprog_;
    std::optional<bytes> user_data_, old_flash_, new_flash_;
    std::vector<std::pair<Operation, std::vector<FlashOp>>> timelines_;
};

// An instant as --power-cut takes it.
std::string milliseconds(uint64_t ns);

// The flash log of a board directory.
std::vector<FlashOp> read_flash_log(const fs::path& file);

}  // namespace sandbox::testing
