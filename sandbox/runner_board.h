// What every runner does around the run of its firmware: the board of the
// board directory with the runner's straps, its console, the stuck DRAM
// bits, an image file placed in DRAM, and the report of the run's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sandbox/board_dir.h"
#include "sandbox/frontend.h"
#include "sandbox/runner.h"
#include "sim/board.h"
#include "sim/boot_rom.h"
#include "sim/host/console.h"
#include "sim/run_end.h"

namespace sandbox {

class RunnerBoard {
public:
    // Opens the board directory and connects the console; throws std::runtime_error.
    explicit RunnerBoard(const RunnerOptions& options);
    ~RunnerBoard();
    RunnerBoard(const RunnerBoard&) = delete;
    RunnerBoard& operator=(const RunnerBoard&) = delete;

    sim::Board& board() { return *board_; }
    // The --stuck-bit options, parsed.
    const std::vector<StuckBit>& stuck_bits() const { return stuck_bits_; }
    // A cold start: the chip's boot ROM places the first stage from the
    // flash. Throws when the ROM refuses the flash.
    sim::BootRomLoad boot_rom();
    // Places the file's bytes at addr; returns their number.
    uint32_t load_file(const std::string& path, uint32_t addr);
    // Shows what the firmware printed, prints a hand-over on stderr, appends
    // the flash's programs and erases to the flash log and writes the end,
    // with its time from the power-on, to the report descriptor (once).
    void report(const sim::RunEnd& end);

private:
    class OutputConsole;
    void append_flash_log();

    class Links;
    class TimeLimit;
    class PowerCut;

    RunnerOptions options_;
    BoardDir dir_;
    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<sim::host::Console> console_;
    std::unique_ptr<OutputConsole> output_;
    std::unique_ptr<Links> links_;
    std::unique_ptr<TimeLimit> time_limit_;
    std::unique_ptr<PowerCut> power_cut_;
    std::vector<StuckBit> stuck_bits_;
    bool reported_ = false;
};

// The report of a hand-over on stderr (the front end and users read it).
void print_handover(const sim::RunEnd& end);

}  // namespace sandbox
