/*
 * Keeps the privileged state of a simulated ARM926 core and appends register writes and
 * maintenance operations to one log in the order they are made. Cache maintenance goes to an
 * attached DataCache; without one, the answers come from a set of dirty line addresses that
 * note_data_write fills and the maintenance calls shrink. translate walks the page tables through
 * the caller's read function, using the control, table base and domain values last set, and keeps
 * nothing between calls.
 */
#include "sim/cpu.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kLine = 32;

// Access permission of AP for a privileged access, with the S and R bits.
bool ap_allows(uint32_t ap, Access access, uint32_t control)
{
    if (ap != 0)
        return true;  // AP 1-3: privileged read/write
    // For AP 0, either bit permits reads and neither permits a write: with control 0x200 a read
    // passes and a write is refused.
    bool s = control & cp15::kSystemProtect;
    bool r = control & cp15::kRomProtect;
    if (access == Access::write)
        return false;
    return s || r;
}

}  // namespace

Cpu::Cpu()
    : cpsr_(cpsr::kModeSvc | cpsr::kIrqMask | cpsr::kFiqMask),
      control_(cp15::kControlReset)
{
}

void Cpu::set_cpsr(uint32_t v)
{
    cpsr_ = v;
    record(CpuOp::write_cpsr, v);
}

uint32_t Cpu::spsr() const
{
    // The five mode bits index 32 slots, so the index needs no check, and a mode change through
    // set_cpsr switches the slot seen here.
    return spsr_[mode()];
}

void Cpu::set_spsr(uint32_t v)
{
    spsr_[mode()] = v;
    record(CpuOp::write_spsr, v);
}

uint32_t Cpu::read_id()
{
    record(CpuOp::read_id);
    return 0x41069265;  // ARM926EJ-S
}

uint32_t Cpu::read_cache_type()
{
    record(CpuOp::read_cache_type);
    return kCacheType;
}

uint32_t Cpu::read_tcm_type()
{
    record(CpuOp::read_tcm_type);
    return 0;
}

void Cpu::attach_dcache(DataCache* cache)
{
    dcache_ = cache;
    // The control register may have been written before the cache was attached, so the cache gets
    // the current bits now instead of at the next set_control. Null detaches the model.
    if (dcache_)
        dcache_->set_control(control_);
}

void Cpu::set_control(uint32_t v)
{
    control_ = v;
    if (dcache_)
        dcache_->set_control(v);
    record(CpuOp::write_control, v);
}

void Cpu::set_ttbr(uint32_t v)
{
    ttbr_ = v;
    record(CpuOp::write_ttbr, v);
}

void Cpu::set_dacr(uint32_t v)
{
    dacr_ = v;
    record(CpuOp::write_dacr, v);
}

void Cpu::icache_invalidate_all()
{
    record(CpuOp::icache_invalidate_all);
}

void Cpu::dcache_invalidate_all()
{
    dirty_.clear();
    if (dcache_)
        dcache_->invalidate_all();
    record(CpuOp::dcache_invalidate_all);
}

bool Cpu::dcache_test_clean()
{
    record(CpuOp::dcache_test_clean);
    if (dcache_)
        return dcache_->test_clean();
    // Each call drops one line and returns false until none is left, so two dirty lines take three
    // calls.
    if (dirty_.empty())
        return true;
    dirty_.erase(std::prev(dirty_.end()));
    return false;
}

bool Cpu::dcache_test_clean_invalidate()
{
    record(CpuOp::dcache_test_clean_invalidate);
    if (dcache_)
        return dcache_->test_clean_invalidate();
    if (dirty_.empty())
        return true;
    dirty_.erase(std::prev(dirty_.end()));
    return false;
}

void Cpu::dline_clean(uint32_t addr)
{
    // The set holds line addresses, so the low five bits are cleared: 0x1234 becomes 0x1220.
    dirty_.erase(addr & ~(kLine - 1));
    if (dcache_)
        dcache_->clean_line(addr);
    record(CpuOp::dline_clean, addr);
}

void Cpu::dline_clean_invalidate(uint32_t addr)
{
    dirty_.erase(addr & ~(kLine - 1));
    if (dcache_)
        dcache_->clean_invalidate_line(addr);
    record(CpuOp::dline_clean_invalidate, addr);
}

void Cpu::dline_invalidate(uint32_t addr)
{
    dirty_.erase(addr & ~(kLine - 1));
    if (dcache_)
        dcache_->invalidate_line(addr);
    record(CpuOp::dline_invalidate, addr);
}

void Cpu::iline_invalidate(uint32_t addr)
{
    record(CpuOp::iline_invalidate, addr);
}

void Cpu::iline_prefetch(uint32_t addr)
{
    // Fills go to the first way that the lockdown register leaves open.
    for (unsigned way = 0; way < 4; ++way) {
        // A set bit closes its way: lockdown 0x1 sends the line to way 1, and 0xf puts it in no
        // way, though the operation is still logged.
        if (!(icache_lockdown_ & (1u << way))) {
            ways_[way].push_back(addr & ~(kLine - 1));
            break;
        }
    }
    record(CpuOp::iline_prefetch, addr);
}

void Cpu::drain_write_buffer()
{
    if (dcache_)
        dcache_->drain_write_buffer();
    record(CpuOp::drain_write_buffer);
}

void Cpu::dtlb_invalidate_all()
{
    record(CpuOp::dtlb_invalidate_all);
}

void Cpu::set_icache_lockdown(uint32_t v)
{
    icache_lockdown_ = v;
    record(CpuOp::write_icache_lockdown, v);
}

void Cpu::spin(uint32_t rounds)
{
    record(CpuOp::spin, rounds);
}

void Cpu::nop()
{
    record(CpuOp::nop);
}

void Cpu::note_data_write(uint32_t addr)
{
    if (!(control_ & cp15::kDcache))
        return;
    dirty_.insert(addr & ~(kLine - 1));
    static const size_t lines = CacheGeometry::from_cache_type(kCacheType).size() / kLine;
    // The set is ordered by address, so beyond 512 lines (16 KiB of 32 bytes) the lowest address
    // leaves, whichever was written last.
    if (dirty_.size() > lines)
        dirty_.erase(dirty_.begin());
}

// A translation fault leaves pa and attr untouched, but a domain or permission fault comes after
// they are filled, so callers must check the result first.
Fault Cpu::translate(uint32_t va, Access access, const PhysRead& read, uint32_t* pa, MemAttr* attr) const
{
    if (!(control_ & cp15::kMmu)) {
        *pa = va;
        if (attr)
            *attr = MemAttr::strongly_ordered;
        return Fault::none;
    }
    // One word per MiB: va 0x12345678 reads entry 0x123, at byte offset 0x48c.
    uint32_t l1 = read((ttbr_ & ~0x3fffu) + (va >> 20) * 4);
    uint32_t domain = (l1 >> 5) & 0xf;
    uint32_t dac = (dacr_ >> (domain * 2)) & 3;
    uint32_t ap = 0;
    uint32_t desc = l1;
    switch (l1 & 3) {
    case 2:  // section
        *pa = (l1 & 0xfff00000u) | (va & 0x000fffffu);
        ap = (l1 >> 10) & 3;
        break;
    case 1: {  // coarse table
        uint32_t l2 = read((l1 & ~0x3ffu) + ((va >> 12) & 0xff) * 4);
        if ((l2 & 3) != 2)
            return Fault::translation;
        *pa = (l2 & 0xfffff000u) | (va & 0xfffu);
        desc = l2;
        // A small page has one AP field per KiB. For va 0x12345678 bits 11:10 are 1, so bits 7:6
        // of the descriptor apply.
        ap = (l2 >> (4 + 2 * ((va >> 10) & 3))) & 3;
        break;
    }
    default:
        return Fault::translation;
    }
    if (attr)
        *attr = mem_attr(desc & 0x8, desc & 0x4);
    // Domain value 3 skips the AP check altogether, which leaves 1 as the only value that reaches
    // ap_allows.
    if (dac == 0 || dac == 2)
        return Fault::domain;
    if (dac == 3)
        return Fault::none;
    return ap_allows(ap, access, control_) ? Fault::none : Fault::permission;
}

}  // namespace sim
