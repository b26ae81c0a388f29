// The board's ARM926 on Unicorn: it runs the real ARM images on the
// simulated board. Virtual time moves with the core cycles that the cost
// model (cost_model.h) gives the instructions run, plus the bus cost of
// every access outside DRAM; a loop that waits with nothing changing skips
// to the next change of a model; exceptions and the VIC's interrupts enter
// the guest's own vectors; a run ends in a record as the host build's runs
// do.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicorn/unicorn.h>

#include "sim/arm/elf_image.h"
#include "sim/arm/exception_entry.h"
#include "sim/arm/fault_status.h"
#include "sim/arm/memory_path.h"
#include "sim/board.h"
#include "sim/run_end.h"

namespace sim::arm {

class Emulator {
public:
    // Longest stretch of instructions without a look at the models.
    static constexpr uint64_t kMaxSliceInsns = 1u << 20;
    // Shortest: bounds the interrupt latency when a model may change at once.
    static constexpr uint64_t kMinSliceInsns = 256;

    explicit Emulator(Board& board);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // An executable that the run knows: code outside every known image is
    // another program, and a jump there is a hand-over. Its CP15 operations
    // reach the memory path (watch_code).
    void add_image(const ElfImage& image);
    // The CP15 cache, write-buffer, control, table-base and TLB operations
    // and cache-type reads among the len bytes of code at addr reach the
    // models (their conditions evaluated); the cache type read is the board's.
    void watch_code(uint32_t addr, const uint8_t* code, size_t len);
    // Copies the image's loaded bytes into DRAM (code run before from
    // their place is translated afresh).
    void load(const ElfImage& image);

    // The core's reset state (SVC mode, IRQ and FIQ masked, MMU and caches
    // off), starting at pc.
    void reset(uint32_t pc);
    // Runs until the run ends: a halt, a breakpoint, a chip reset, an abort
    // with no handler, the console's end, or a jump to code outside the
    // current image (a hand-over; run() again goes on in the image there).
    // Another exception that a model throws comes out of run().
    RunEnd run();

    // How the last hand-over passed control: a one-way jump, or a call of
    // loaded code through the image's call routine (image_call), which may
    // return. run() again after a call runs the called code, whatever it
    // is, with the caller's handlers, until it returns to the caller.
    enum class Handover : uint8_t { jump, call };
    Handover last_handover() const { return handover_; }

    uint32_t reg(uc_arm_reg r) const;
    void set_reg(uc_arm_reg r, uint32_t v);
    uint32_t cp15(uint32_t crn, uint32_t crm = 0, uint32_t opc2 = 0) const;
    void set_cp15(uint32_t crn, uint32_t crm, uint32_t opc2, uint32_t v);

    MemoryPath& memory() { return *memory_; }
    // Instructions run since construction, and the core cycles they took
    // by the cost model (cost_model.h).
    uint64_t instructions() const { return insns_; }
    uint64_t cycles() const { return insns_ + dram_->stall_cycles(); }
    // The image that the CPU runs, or null before it runs a known one.
    const ElfImage* current_image() const { return current_; }
    // The known image whose code holds addr, or null.
    const ElfImage* image_at(uint32_t addr) const;
    // Waits that the clock skipped, and accesses outside DRAM.
    uint64_t idles() const { return idles_; }
    uint64_t bus_accesses() const { return bus_accesses_; }

private:
    struct Hooks;

    void on_block(uint32_t addr, uint32_t size);
    void on_interrupt(uint32_t intno);
    void on_cp15_op(uint32_t addr);
    void apply_alignment_check();
    uint32_t bus_read(uint32_t addr, unsigned width);
    void bus_write(uint32_t addr, unsigned width, uint32_t value);

    // Moves virtual time over the instructions run and extra_ns more.
    void advance(uint64_t extra_ns);
    // Brings virtual time up to the instructions run and lets the models catch up.
    void catch_up();
    void after_time_moved();
    void idle(uint64_t min_ns);
    void update_core_clock();

    void enter(Exception e, uint32_t addr);
    void enter_data_abort(uint32_t pc);
    // True when va translates into the current image's code.
    bool maps_current_code(uint32_t va) { return maps_code(current_, va); }
    bool maps_code(const ElfImage* image, uint32_t va);
    // The known image whose code va is or translates into, or null.
    const ElfImage* image_mapped_at(uint32_t va);
    // A block outside the current image: a hand-over, a call, or, while
    // called code runs, a move between it and the known images. False when
    // the block does not run now.
    bool leave_current(uint32_t a, uint32_t size);
    void hand_over(uint32_t a, Handover kind);
    // Code outside every known image: true when the block holds CP15
    // operations not watched yet (the block is then translated again).
    bool new_code_ops(uint32_t a, uint32_t size);
    void watch_new_code();
    bool in_halt_routine(uint32_t addr) const;
    void set_current(const ElfImage* image);

    void end(EndReason reason, uint32_t code, std::string what, uint32_t entry = 0);
    void end_with(const RunEnd& e);
    void keep_exception();
    MmuState mmu() const;

    Board& board_;
    uc_engine* uc_ = nullptr;
    std::unique_ptr<MemoryPath> memory_;
    CachedDram* dram_ = nullptr;
    std::vector<uc_hook> hooks_;
    std::deque<ElfImage> images_;  // stays in place as images are added
    const ElfImage* current_ = nullptr;
    uint32_t code_lo_ = 0, code_len_ = 0;  // the current image's code
    uint32_t exception_halt_ = UINT32_MAX;  // its halt routine

    uint64_t insns_ = 0;
    uint64_t flushed_cycles_ = 0;
    uint64_t deadline_ = 0;  // cycles at which the models are due
    uint64_t ps_per_insn_ = 0;
    uint64_t ps_left_ = 0;
    uint32_t core_hz_ = 0;
    bool irq_wanted_ = false;
    uint32_t last_block_ = UINT32_MAX;

    // Called code: the image that called it and where the call returns.
    Handover handover_ = Handover::jump;
    const ElfImage* caller_ = nullptr;
    uint32_t return_to_ = UINT32_MAX;
    // Blocks of code outside the known images that were scanned for CP15
    // operations, the operations watched, and the blocks still to watch.
    std::unordered_set<uint32_t> scanned_blocks_;
    std::unordered_set<uint32_t> watched_ops_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> new_code_;

    // Poll detection: the same read of the same register giving the same value.
    uint32_t poll_addr_ = 0, poll_value_ = 0;
    uint64_t poll_at_ = 0;
    unsigned poll_repeats_ = 0;
    uint64_t idles_ = 0;
    uint64_t bus_accesses_ = 0;

    enum class Pending : uint8_t { none, undefined, data_abort };
    Pending pending_ = Pending::none;
    std::optional<RunEnd> end_;
    std::exception_ptr failure_;
    bool probing_ = false;
    struct Probe {
        uint32_t addr;
        bool write;
    };
    static constexpr size_t kMaxProbes = 16;
    std::vector<Probe> probes_;
    // The A bit's alignment check: on, and a change to apply at the next block.
    bool strict_ = false;
    bool strict_pending_ = false;
    // A block watched for a loop that waits for an interrupt or a model.
    struct WaitState {
        uint32_t regs[16] = {};
        uint64_t stores = 0, bus = 0;
        bool operator==(const WaitState&) const = default;
    };
    WaitState wait_state();
    void start_wait_watch(uint32_t a);
    bool watch_wait();
    uint32_t wait_pc_ = UINT32_MAX;
    WaitState wait_;
    uint32_t restart_at_ = 0;
    uc_hook strict_hook_ = 0;
};

// The core clock that the clock controller's PLL word gives.
uint32_t core_clock_hz(const Rct& rct);

}  // namespace sim::arm
