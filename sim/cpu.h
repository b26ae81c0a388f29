// The processor state that firmware reaches through its CPU seam: CPSR and
// the saved status registers, the CP15 registers, cache, TLB and lockdown
// operations, and the MMU's translation. Every operation is logged in order.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "sim/dcache.h"

namespace sim {

enum class CpuOp : uint8_t {
    read_id,
    read_cache_type,
    read_tcm_type,
    write_control,
    write_ttbr,
    write_dacr,
    write_cpsr,
    write_spsr,
    icache_invalidate_all,
    dcache_invalidate_all,
    dcache_test_clean,
    dcache_test_clean_invalidate,
    dline_clean,
    dline_clean_invalidate,
    dline_invalidate,
    iline_invalidate,
    iline_prefetch,
    drain_write_buffer,
    dtlb_invalidate_all,
    write_icache_lockdown,
    spin,
    nop,
};

struct CpuEvent {
    CpuOp op;
    uint32_t value;
    bool operator==(const CpuEvent&) const = default;
};

namespace cpsr {
constexpr uint32_t kModeMask = 0x1f;
constexpr uint32_t kThumb = 0x20;
constexpr uint32_t kIrqMask = 0x80;
constexpr uint32_t kFiqMask = 0x40;
constexpr uint32_t kModeUser = 0x10;
constexpr uint32_t kModeFiq = 0x11;
constexpr uint32_t kModeIrq = 0x12;
constexpr uint32_t kModeSvc = 0x13;
constexpr uint32_t kModeAbort = 0x17;
constexpr uint32_t kModeUndefined = 0x1b;
constexpr uint32_t kModeSys = 0x1f;
}  // namespace cpsr

namespace cp15 {
constexpr uint32_t kMmu = 0x1;
constexpr uint32_t kAlign = 0x2;
constexpr uint32_t kDcache = 0x4;
constexpr uint32_t kWriteBuffer = 0x8;
constexpr uint32_t kSystemProtect = 0x100;
constexpr uint32_t kRomProtect = 0x200;
constexpr uint32_t kIcache = 0x1000;
constexpr uint32_t kHighVectors = 0x2000;
// The control register after reset: MMU, caches and alignment check off,
// the should-be-one bits set.
constexpr uint32_t kControlReset = 0x00050078u;
}  // namespace cp15

// Cache-type register: 16 KiB instruction and data caches, 4 ways, 32-byte lines.
constexpr uint32_t kCacheType = 0x1d152152u;

enum class Access : uint8_t { read, write };

enum class Fault : uint8_t { none, translation, domain, permission };

class Cpu {
public:
    // Reads a 32-bit word of physical memory for the table walk.
    using PhysRead = std::function<uint32_t(uint32_t)>;

    Cpu();

    uint32_t cpsr() const { return cpsr_; }
    void set_cpsr(uint32_t v);
    uint32_t spsr() const;
    void set_spsr(uint32_t v);
    uint32_t mode() const { return cpsr_ & cpsr::kModeMask; }
    bool irq_masked() const { return cpsr_ & cpsr::kIrqMask; }

    uint32_t read_id();
    uint32_t read_cache_type();
    uint32_t read_tcm_type();
    uint32_t control() const { return control_; }
    void set_control(uint32_t v);
    uint32_t ttbr() const { return ttbr_; }
    void set_ttbr(uint32_t v);
    uint32_t dacr() const { return dacr_; }
    void set_dacr(uint32_t v);

    void icache_invalidate_all();
    void dcache_invalidate_all();
    // Test-and-clean: cleans one dirty line; true when none is left.
    bool dcache_test_clean();
    bool dcache_test_clean_invalidate();
    void dline_clean(uint32_t addr);
    void dline_clean_invalidate(uint32_t addr);
    void dline_invalidate(uint32_t addr);
    void iline_invalidate(uint32_t addr);
    void iline_prefetch(uint32_t addr);
    void drain_write_buffer();
    void dtlb_invalidate_all();
    uint32_t icache_lockdown() const { return icache_lockdown_; }
    void set_icache_lockdown(uint32_t v);
    void spin(uint32_t rounds);
    void nop();

    // A data write while the data cache is on leaves its line dirty.
    void note_data_write(uint32_t addr);
    size_t dirty_lines() const { return dirty_.size(); }

    // Lines prefetched while a way was open for fills, per way (0-3).
    const std::vector<uint32_t>& locked_lines(unsigned way) const { return ways_[way & 3]; }

    // Translates va; attr, when given, gets the page's C and B bits.
    Fault translate(uint32_t va, Access access, const PhysRead& read, uint32_t* pa, MemAttr* attr = nullptr) const;

    // A data cache model takes the cache operations and the control bits;
    // without one, only the dirty lines are counted.
    void attach_dcache(DataCache* cache);
    DataCache* dcache() const { return dcache_; }

    const std::vector<CpuEvent>& log() const { return log_; }
    void clear_log() { log_.clear(); }

    // Back door: virtual time that each interrupt entry takes, as a slow
    // handler would; 0 by default.
    void set_irq_entry_ns(uint64_t ns) { irq_entry_ns_ = ns; }
    uint64_t irq_entry_ns() const { return irq_entry_ns_; }

    // Back door: what loaded code that the firmware calls at an entry does
    // on the host build, which runs no ARM code; it returns to the caller.
    // Without one a call ends the run.
    using CalledCode = std::function<void(uint32_t entry)>;
    void set_called_code(CalledCode code) { called_code_ = std::move(code); }
    const CalledCode& called_code() const { return called_code_; }

private:
    void record(CpuOp op, uint32_t value = 0) { log_.push_back({op, value}); }

    uint32_t cpsr_;
    uint32_t spsr_[32] = {};
    uint32_t control_;
    uint32_t ttbr_ = 0;
    uint32_t dacr_ = 0;
    uint32_t icache_lockdown_ = 0;
    // Dirty lines, as many as the cache holds; older ones are written back.
    std::set<uint32_t> dirty_;
    std::vector<uint32_t> ways_[4];
    std::vector<CpuEvent> log_;
    DataCache* dcache_ = nullptr;
    uint64_t irq_entry_ns_ = 0;
    CalledCode called_code_;
};

}  // namespace sim
