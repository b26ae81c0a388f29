// The CPU's side of DRAM. Unicorn runs on a view of DRAM of its own, which
// holds what an instruction fetch or a table walk would read: DRAM's bytes,
// and for a line that the instruction cache holds, the bytes it was filled
// with. Every data access is hooked and served by the data cache model (or
// DRAM itself when the board has none): a read puts the value into the view
// just before the CPU reads it, a store goes to the model, and the view
// takes its own bytes back at the next hook. Loads and stores follow the
// ARMv5 alignment rules; the A bit makes a misaligned access fault. Each
// block that the CPU runs is fetched through the instruction cache model:
// a line whose bytes in the view are not what the fetch reads is refilled
// and its translations dropped. The DMA models keep using DRAM itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <unicorn/unicorn.h>

#include "sim/arm/cost_model.h"
#include "sim/arm/icache.h"
#include "sim/board.h"

namespace sim::arm {

class CachedDram {
public:
    explicit CachedDram(uc_engine* uc, Board& board);
    ~CachedDram();
    CachedDram(const CachedDram&) = delete;
    CachedDram& operator=(const CachedDram&) = delete;

    // The bytes that Unicorn maps at DRAM's base.
    uint8_t* view() { return view_.get(); }

    // The CP15 writes that change what an address means: the control
    // register, the table base, a TLB operation.
    void set_control(uint32_t control);
    void set_ttbr(uint32_t ttbr);
    void set_domains(uint32_t dacr);
    void tlb_changed();
    // A CP15 register 7 operation (CRm, opcode 2, the register's value),
    // just before the core runs it.
    void cache_op(uint32_t crm, uint32_t opc2, uint32_t value);
    // Reads the CP15 control register and the table base again, after the
    // emulator itself wrote them.
    void refresh();
    // The core's reset: both caches empty.
    void reset();

    // The block of size bytes at va is about to run: its lines are fetched.
    // False when the view changed under it: its translation is dropped and
    // the block must run again.
    bool fetch(uint32_t va, uint32_t size)
    {
        if (saved_len_ != 0 && !restore_before_fetch(va, size))
            return false;
        block_va_ = va;
        block_size_ = size;
        // Lines that the I-cache was seen to hold, and still holds.
        for (const Held& h : held_)
            if (va - h.lo < h.len && va + size - h.lo <= h.len)
                return true;
        return fetch_lines(va, size);
    }
    // Gives the view back the bytes that the last data access replaced.
    void restore()
    {
        if (saved_len_ != 0)
            restore_saved();
    }

    // Core cycles lost beyond one an instruction: fills, uncached fetches
    // and accesses, write-buffer stalls.
    uint64_t stall_cycles() const { return stall_cycles_; }
    // DRAM stores by the CPU since construction.
    uint64_t stores() const { return stores_; }
    void set_clocks(uint32_t core_hz, uint32_t bus_hz) { costs_ = CoreCosts(core_hz, bus_hz); }

    // A misaligned access while the A bit is set: the access did not reach
    // memory and the emulation was stopped.
    struct AlignmentFault {
        uint32_t far;
    };
    std::optional<AlignmentFault> take_alignment_fault() { return std::exchange(alignment_fault_, std::nullopt); }
    bool checks_alignment() const { return control_ & cp15::kAlign; }

    // Physical address and attributes of an access at va in the CPU's
    // mode; false when the access faults or leaves DRAM.
    bool translate(uint32_t va, uint32_t* pa, MemAttr* attr, bool write = false);

private:
    struct Deleter {
        void operator()(uint8_t* p) const;
    };

    static void on_read(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self);
    static void on_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* self);

    void access(uint32_t va, unsigned size, bool write, uint32_t value);
    // True when the running block's word loads are load-multiples only.
    bool block_loads_multiple();
    uint32_t load(uint32_t pa, unsigned size, MemAttr attr);
    void store(uint32_t pa, unsigned size, uint32_t value, MemAttr attr);
    void save(uint32_t pa, unsigned size);
    void restore_saved();
    // Gives the view its bytes back before a block runs; false when the
    // block was translated from the bytes that the last data access put
    // there (its translation is dropped).
    bool restore_before_fetch(uint32_t va, uint32_t size);
    // Gives the view DRAM's bytes of a line; true when they differed.
    bool refill(uint32_t va, uint32_t pa);
    bool fetch_lines(uint32_t va, uint32_t size);
    void forget_held()
    {
        for (Held& h : held_)
            h.len = 0;
    }
    void note_held(uint32_t first, uint32_t end);
    // The view's tables take DRAM's bytes, for Unicorn's walks.
    void sync_tables();
    void mapping_changed();
    uint32_t cp15(uint32_t crn) const;

    uc_engine* uc_;
    Board& board_;
    DataCache* dcache_;
    InstructionCache icache_;
    std::unique_ptr<uint8_t, Deleter> view_;
    std::vector<uc_hook> hooks_;
    uint32_t control_ = 0;
    uint32_t ttbr_ = 0;
    uint32_t dacr_ = 0;
    // Section attributes by the address's top 12 bits for flat sections
    // that allow every access; kUnknown until walked.
    static constexpr uint8_t kUnknown = 0xff;
    std::vector<uint8_t> section_attr_;
    // The view's bytes that the current data access replaces.
    uint32_t saved_pa_ = 0;
    unsigned saved_len_ = 0;
    uint8_t saved_[8] = {};
    // Runs of lines that the instruction cache holds: fetches there hit.
    struct Held {
        uint32_t lo = 0, len = 0;
    };
    Held held_[4];
    unsigned next_held_ = 0;
    // The running block.
    uint32_t block_va_ = 0, block_size_ = 0;

    uint64_t stall_cycles_ = 0;
    uint64_t stores_ = 0;
    CoreCosts costs_;
    std::optional<AlignmentFault> alignment_fault_;
};

}  // namespace sim::arm
