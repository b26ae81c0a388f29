// The data cache between the emulated CPU and DRAM. Unicorn runs on a view
// of DRAM of its own: every data access to DRAM is hooked and served by the
// board's data cache model (a read puts the value that the cache gives into
// the view just before the CPU reads it), the CP15 control, table-base and
// TLB writes in the images' code are hooked where they stand, the cache
// operations come from the memory path, and the view takes DRAM's bytes
// again when the instruction cache is invalidated, so that the code the CPU
// fetches is what DRAM holds. The DMA models keep using DRAM itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <unicorn/unicorn.h>

#include "sim/board.h"

namespace sim::arm {

class CachedDram {
public:
    // The board must have its data cache fitted.
    CachedDram(uc_engine* uc, Board& board);
    ~CachedDram();
    CachedDram(const CachedDram&) = delete;
    CachedDram& operator=(const CachedDram&) = delete;

    // The bytes that Unicorn maps at DRAM's base.
    uint8_t* view() { return view_.get(); }

    // Hooks the CP15 control, table-base and TLB writes among the words of
    // code placed at addr.
    void watch_code(uint32_t addr, const std::vector<uint8_t>& code);
    // A CP15 register 7 operation (CRm, opcode 2, the register's value),
    // just before the core runs it.
    void cache_op(uint32_t crm, uint32_t opc2, uint32_t value);
    // Reads the CP15 control register and the table base again, after the
    // emulator itself wrote them.
    void refresh();
    // Gives the view DRAM's bytes wherever they differ.
    void sync_view();

private:
    struct Deleter {
        void operator()(uint8_t* p) const;
    };

    static void on_read(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self);
    static void on_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* self);
    static void on_mapping_write(uc_engine*, uint64_t addr, uint32_t size, void* self);

    // Physical address and attributes of a virtual address.
    uint32_t translate(uint32_t va, MemAttr* attr);
    void read(uint32_t va, unsigned size);
    void write(uint32_t va, unsigned size, uint64_t value);
    uint32_t cp15(uint32_t crn) const;
    uint32_t table_word(uint32_t pa);

    uc_engine* uc_;
    Board& board_;
    DataCache& cache_;
    std::unique_ptr<uint8_t, Deleter> view_;
    std::vector<uc_hook> hooks_;
    std::vector<uc_hook> op_hooks_;
    uint32_t control_ = 0;
    uint32_t ttbr_ = 0;
    // Section attributes by the address's top 12 bits; kUnknown until walked.
    static constexpr uint8_t kUnknown = 0xff;
    std::vector<uint8_t> section_attr_;
};

}  // namespace sim::arm
