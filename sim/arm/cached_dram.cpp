/*
 * Keeps the memory image that Unicorn executes from in step with DRAM and the cache models, and
 * counts the cycles that memory costs. The two memory hooks lead to access(), which undoes the
 * last change to the view, translates the address, saves the bytes about to change and goes
 * through load() or store(). Instruction fetches go through fetch_lines(), which refills differing
 * lines and asks for a rerun when bytes changed. Mapping changes meet in mapping_changed(),
 * because section attributes, held runs and table copies all depend on the current mapping.
 */
#include "sim/arm/cached_dram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "sim/arm/fault_status.h"
#include "sim/subword.h"

namespace sim::arm {

namespace {

// A first-level table has 4096 four-byte descriptors, one for each megabyte of the address space.
constexpr uint32_t kL1Bytes = 16 * 1024;

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

void CachedDram::Deleter::operator()(uint8_t* p) const
{
    // Pairs with the calloc in the constructor; delete would not match it.
    std::free(p);
}

// The view starts as zeros, not as a copy of DRAM: refill() and sync_tables() bring bytes in when
// a fetch or a table walk needs them.
CachedDram::CachedDram(uc_engine* uc, Board& board)
    : uc_(uc),
      board_(board),
      dcache_(board.data_cache()),
      icache_(CacheGeometry::instruction_from_cache_type(kCacheType)),
      view_(static_cast<uint8_t*>(std::calloc(Dram::kSize, 1))),
      section_attr_(4096, kUnknown)
{
    if (!view_)
        throw std::bad_alloc();
    // Every virtual address: DRAM may be mapped anywhere.
    uc_hook h;
    // A begin of 1 above an end of 0 is how Unicorn is told to hook without an address limit.
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_read), this, 1, 0), "hooking reads");
    hooks_.push_back(h);
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this, 1, 0), "hooking writes");
    hooks_.push_back(h);
}

// The hooks carry this object's address, so they go before it does; the engine must still be open
// here.
CachedDram::~CachedDram()
{
    for (uc_hook h : hooks_)
        uc_hook_del(uc_, h);
}

uint32_t CachedDram::cp15(uint32_t crn) const
{
    // Only CRn varies: 1 selects the control register, 2 the table base and 3 the domain access
    // register.
    uc_arm_cp_reg r{15, 0, 0, crn, 0, 0, 0, 0};
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return uint32_t(r.val);
}

void CachedDram::mapping_changed()
{
    // The restore comes before the table copy: done later, it could put old bytes over a fresh
    // descriptor.
    restore();
    std::fill(section_attr_.begin(), section_attr_.end(), kUnknown);
    forget_held();
    sync_tables();
}

void CachedDram::set_control(uint32_t control)
{
    // Stored before mapping_changed(), since sync_tables() looks at the MMU bit in it.
    control_ = control;
    if (dcache_)
        dcache_->set_control(control);
    mapping_changed();
}

void CachedDram::set_ttbr(uint32_t ttbr)
{
    ttbr_ = ttbr;
    mapping_changed();
}

void CachedDram::set_domains(uint32_t dacr)
{
    dacr_ = dacr;
    mapping_changed();
}

void CachedDram::tlb_changed()
{
    mapping_changed();
}

void CachedDram::refresh()
{
    // The table base and domains are read first because set_control() ends in a table copy that
    // uses the base.
    ttbr_ = cp15(2);
    dacr_ = cp15(3);
    set_control(cp15(1));
}

void CachedDram::reset()
{
    icache_.invalidate_all();
    if (dcache_)
        dcache_->invalidate_all();
    // This also drops the held runs, which the emptied instruction cache no longer backs.
    refresh();
}

void CachedDram::sync_tables()
{
    if (!(control_ & cp15::kMmu))
        return;
    // The table lies on a 16 KB boundary, so the low 14 bits of the register are not part of its
    // address.
    uint32_t l1 = ttbr_ & ~0x3fffu;
    const uint8_t* dram = board_.dram.bytes(l1, kL1Bytes);
    if (dram == nullptr)
        return;
    uint8_t* view = view_.get();
    std::memcpy(view + (l1 - Dram::kBase), dram, kL1Bytes);
    for (uint32_t i = 0; i < kL1Bytes / 4; ++i) {
        uint32_t d;
        std::memcpy(&d, dram + 4 * i, 4);
        // Kind 1 points to a coarse table of 256 entries, kind 3 to a fine one of 1024; faults and
        // sections have no second level. For example, 0xc0105c11 is kind 1 and gives a 1024-byte
        // table at 0xc0105c00.
        uint32_t kind = d & 3;
        if (kind != 1 && kind != 3)
            continue;
        uint32_t base = kind == 1 ? d & ~0x3ffu : d & ~0xfffu;
        uint32_t len = kind == 1 ? 1024 : 4096;
        if (const uint8_t* l2 = board_.dram.bytes(base, len))
            std::memcpy(view + (base - Dram::kBase), l2, len);
    }
}

bool CachedDram::translate(uint32_t va, uint32_t* pa, MemAttr* attr, bool write)
{
    // With the MMU off, addresses are physical and data accesses bypass the cache.
    if (!(control_ & cp15::kMmu)) {
        *attr = MemAttr::strongly_ordered;
        *pa = va;
    } else if (uint8_t known = section_attr_[va >> 20]; known != kUnknown) {
        *attr = MemAttr(known);
        *pa = va;  // a flat section
    } else {
        uint32_t psr = 0;
        uc_reg_read(uc_, UC_ARM_REG_CPSR, &psr);
        MmuState mmu{control_, ttbr_, dacr_, (psr & cpsr::kModeMask) != cpsr::kModeUser};
        auto read = [this](uint32_t a) {
            // A descriptor outside DRAM reads as 0, which is a fault entry.
            return board_.dram.contains(a, 4) ? board_.dram.read(a - Dram::kBase, 4) : 0;
        };
        Translation t = arm::translate(mmu, va, write, read);
        if (t.status != 0)
            return false;
        *pa = t.pa;
        *attr = mem_attr(t.cb & 0x8, t.cb & 0x4);
        // The shortcut above checks neither mode nor direction, so a section is recorded only if
        // no access to it can be refused: a manager domain (3), or a client domain (1) with both
        // AP bits set. With dacr_ at 1, the descriptor 0xc0000c1e for 0xc00xxxxx qualifies: kind
        // 2, domain 0, AP 3 and an unchanged base.
        uint32_t l1 = read((ttbr_ & ~0x3fffu) + (va >> 20) * 4);
        uint32_t domain = dacr_ >> (2 * (l1 >> 5 & 0xf)) & 3;
        bool open_to_all = domain == 3 || (domain == 1 && (l1 >> 10 & 3) == 3);
        if ((l1 & 3) == 2 && (l1 & 0xfff00000u) == (va & 0xfff00000u) && open_to_all)
            section_attr_[va >> 20] = uint8_t(*attr);
    }
    // Only the first byte is checked here; a caller with a wider access must check the rest.
    return board_.dram.contains(*pa, 1);
}

void CachedDram::save(uint32_t pa, unsigned size)
{
    unsigned n = std::min<unsigned>(size, sizeof saved_);
    if (!board_.dram.contains(pa, n))
        return;
    saved_pa_ = pa;
    saved_len_ = n;
    std::memcpy(saved_, view_.get() + (pa - Dram::kBase), n);
}

void CachedDram::restore_saved()
{
    std::memcpy(view_.get() + (saved_pa_ - Dram::kBase), saved_, saved_len_);
    // A length of zero marks the slot as empty, so a second restore() does nothing.
    saved_len_ = 0;
}

bool CachedDram::restore_before_fetch(uint32_t va, uint32_t size)
{
    // Copied first, because restore_saved() clears the length.
    uint32_t pa_saved = saved_pa_, len = saved_len_;
    restore_saved();
    uint32_t pa;
    MemAttr attr;
    // Two half-open ranges are tested for overlap. Four saved bytes at 0xc0100010 lie inside a
    // 32-byte block at 0xc0100000, so that block may have been translated from data and must be
    // dropped.
    if (!translate(va, &pa, &attr) || pa_saved >= pa + size || pa >= pa_saved + len)
        return true;
    uc_ctl_remove_cache(uc_, uint64_t(va), uint64_t(va) + size);
    return false;
}

uint32_t CachedDram::load(uint32_t pa, unsigned size, MemAttr attr)
{
    if (dcache_ == nullptr || !dcache_->enabled() || attr == MemAttr::strongly_ordered ||
        attr == MemAttr::bufferable) {
        stall_cycles_ += costs_.uncached_read;
        if (dcache_)
            return dcache_->read(pa, size, attr);
        return board_.dram.read(pa - Dram::kBase, size);
    }
    // Asked before the read, which may itself bring the line in and hide the miss.
    if (!dcache_->holds(pa))
        stall_cycles_ += costs_.line_fill;
    return dcache_->read(pa, size, attr);
}

void CachedDram::store(uint32_t pa, unsigned size, uint32_t value, MemAttr attr)
{
    // An access that access() splits into bytes counts once for each byte stored.
    ++stores_;
    if (dcache_ == nullptr) {
        stall_cycles_ += costs_.uncached_write;
        board_.dram.write(pa - Dram::kBase, size, value);
        return;
    }
    // With the MMU off a store counts as unbuffered whatever its attribute. A buffered one costs a
    // stall only if the write buffer is full and the enabled cache does not hold the line.
    bool buffered = attr != MemAttr::strongly_ordered && (control_ & cp15::kMmu);
    if (!buffered)
        stall_cycles_ += costs_.uncached_write;
    else if (dcache_->buffered_writes() >= DataCache::kWriteBufferWords && !(dcache_->enabled() && dcache_->holds(pa)))
        stall_cycles_ += costs_.uncached_write;
    dcache_->write(pa, size, value, attr);
}

// Word accesses ignore address bits 1:0 and halfword ones bit 0; a
// misaligned word load gives the aligned word rotated right by 8 x addr[1:0].
void CachedDram::access(uint32_t va, unsigned size, bool write, uint32_t value)
{
    // There is one save slot, so the previous access must be undone before save() fills it again.
    restore();
    // An eight-byte access needs only word alignment, hence the cap at 4.
    bool misaligned = size > 1 && (va & (std::min(size, 4u) - 1)) != 0;
    uint32_t pa;
    MemAttr attr;
    // An access that the MMU refuses aborts before it reaches memory.
    bool in_dram = translate(va, &pa, &attr, write);
    if (misaligned && checks_alignment()) {
        if (in_dram)
            save(pa, size);  // a store still reaches the view
        alignment_fault_ = AlignmentFault{va};
        uc_emu_stop(uc_);
        return;
    }
    if (!in_dram)
        return;
    save(pa, size);
    uint8_t* cell = view_.get() + (pa - Dram::kBase);
    if (size > 4 || !board_.dram.contains(pa, size)) {
        // Wider than a word, or across DRAM's end: byte by byte.
        for (unsigned i = 0; i < size && board_.dram.contains(pa + i, 1); ++i) {
            if (write)
                store(pa + i, 1, uint32_t(uint64_t(value) >> (8 * (i % 4))) & 0xff, attr);
            else
                cell[i] = uint8_t(load(pa + i, 1, attr));
        }
        return;
    }
    // A halfword at 0xc0100003, for example, is served from 0xc0100002.
    uint32_t aligned = pa & ~(size - 1);
    if (write) {
        store(aligned, size, value, attr);
        return;
    }
    uint32_t v = load(aligned, size, attr);
    // With 0x44332211 in the aligned word, a single load at offset 1 gives 0x11443322. A
    // load-multiple ignores the low address bits and does not rotate.
    if (size == 4 && (pa & 3) != 0 && !block_loads_multiple())
        v = rotated_word(v, pa);
    // The value goes to the unrounded address, because that is where Unicorn reads the view next.
    std::memcpy(cell, &v, size);
}

// Unicorn does not say which instruction of the block makes an access: a
// misaligned word load comes from a load-multiple when the block has no
// other kind of word load.
bool CachedDram::block_loads_multiple()
{
    uint32_t psr = 0;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &psr);
    const bool thumb = psr & cpsr::kThumb;
    bool multiple = false;
    unsigned step = thumb ? 2 : 4;
    for (uint32_t off = 0; off + step <= block_size_; off += step) {
        uint32_t pa;
        MemAttr attr;
        if (!translate(block_va_ + off, &pa, &attr) || !board_.dram.contains(pa, step))
            return false;
        uint32_t w = 0;
        // Opcodes come from the view, not from DRAM, because a line held by the instruction cache
        // may differ from DRAM. The scan must precede the write of the loaded value into the view.
        std::memcpy(&w, view_.get() + (pa - Dram::kBase), step);
        bool single, many;
        if (thumb) {
            // The Thumb word loads: immediate offset, register offset, PC-relative and
            // SP-relative. The multiple forms are LDMIA and POP.
            single = (w & 0xf800) == 0x6800 || (w & 0xfe00) == 0x5800 || (w & 0xf800) == 0x4800 ||
                     (w & 0xf800) == 0x9800;
            many = (w & 0xf800) == 0xc800 || (w & 0xfe00) == 0xbc00;
        } else {
            // Matches LDR without the byte bit, and SWP. For example, 0xe5910000 (ldr r0, [r1])
            // masks to 0x04100000.
            single = ((w & 0x0c500000) == 0x04100000) || ((w & 0x0fb00ff0) == 0x01000090);
            many = (w & 0x0e100000) == 0x08100000;
        }
        if (single)
            return false;
        multiple |= many;
    }
    return multiple;
}

void CachedDram::on_read(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self)
{
    static_cast<CachedDram*>(self)->access(uint32_t(addr), unsigned(size), false, 0);
}

void CachedDram::on_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* self)
{
    static_cast<CachedDram*>(self)->access(uint32_t(addr), unsigned(size), true, uint32_t(value));
}

bool CachedDram::refill(uint32_t va, uint32_t pa)
{
    uint32_t line = icache_.geometry().line_bytes;
    uint32_t line_pa = pa & ~(line - 1);
    const uint8_t* dram = board_.dram.bytes(line_pa, line);
    uint8_t* view = view_.get() + (line_pa - Dram::kBase);
    // Equal bytes leave the translations alone, so a miss on unchanged code does not force a
    // rerun.
    if (dram == nullptr || std::memcmp(view, dram, line) == 0)
        return false;
    std::memcpy(view, dram, line);
    uint32_t line_va = va & ~(line - 1);
    uc_ctl_remove_cache(uc_, uint64_t(line_va), uint64_t(line_va) + line);
    if (line_pa != line_va)
        uc_ctl_remove_cache(uc_, uint64_t(line_pa), uint64_t(line_pa) + line);
    return true;
}

bool CachedDram::fetch_lines(uint32_t va, uint32_t size)
{
    uint32_t line = icache_.geometry().line_bytes;
    uint32_t first = va & ~(line - 1);
    // The last byte decides the last line, and a size of 0 still covers one line. With 32-byte
    // lines, 8 bytes at 0xc000001c touch the lines at 0xc0000000 and 0xc0000020.
    uint32_t last = (va + (size ? size - 1 : 0)) & ~(line - 1);
    bool cached = control_ & cp15::kIcache;
    bool same = true, all_held = true, missed = false;
    uint64_t stalls = 0;
    // The loop ends on equality with the last line, not on a less-than test, so a run up to the
    // top of the address space still stops.
    for (uint32_t l = first;; l += line) {
        uint32_t pa;
        MemAttr attr;
        // An instruction fetch is cacheable with the MMU off, else as its page says.
        bool in_dram = translate(l, &pa, &attr);
        bool cacheable = cached && (!(control_ & cp15::kMmu) || attr == MemAttr::write_back ||
                                    attr == MemAttr::write_through);
        if (in_dram && cacheable) {
            // A hit leaves the view as it is, even if DRAM has changed since: the CPU keeps
            // running the old code until the line is invalidated or replaced.
            if (!icache_.fetch(l)) {
                missed = true;
                // Charged at once, unlike the uncached stalls, because the line stays filled when
                // the block runs again.
                stall_cycles_ += costs_.line_fill;
                same &= !refill(l, pa);
            }
        } else {
            all_held = false;
            if (in_dram) {
                same &= !refill(l, pa);
                // Counts only the words of the block that lie in this line: in the example of 8
                // bytes at 0xc000001c, one word in each line.
                stalls += uint64_t(costs_.uncached_fetch) * ((std::min(va + size, l + line) - std::max(va, l)) / 4);
            }
        }
        if (l == last)
            break;
    }
    // A fill may have taken the place of a line of the run.
    if (missed)
        forget_held();
    uint32_t end = last + line;
    // An end of 0 means the run reaches the top of the address space and wrapped, so it is not
    // recorded.
    if (all_held && end != 0)
        note_held(first, end);
    // A block translated from bytes that were not fetched runs again: its
    // instructions are fetched then.
    if (same)
        stall_cycles_ += stalls;
    return same;
}

// A run that the new lines touch grows by them; else they take the place
// of the oldest run.
void CachedDram::note_held(uint32_t first, uint32_t end)
{
    for (Held& h : held_) {
        // Adjacent runs count as touching: 0x40 bytes at 0xc0000000 grow to 0x60 when the line at
        // 0xc0000040 follows.
        if (h.len != 0 && first <= h.lo + h.len && end >= h.lo) {
            uint32_t lo = std::min(first, h.lo);
            h.len = std::max(end, h.lo + h.len) - lo;
            h.lo = lo;
            return;
        }
    }
    held_[next_held_] = {first, end - first};
    next_held_ = (next_held_ + 1) % unsigned(std::size(held_));
}

// Runs before the instruction. A test-and-clean cleans every dirty line at
// once, so the Z flag that Unicorn reports (set: nothing left) is right.
void CachedDram::cache_op(uint32_t crm, uint32_t opc2, uint32_t value)
{
    restore();
    // Dropped for data cache operations too; that costs only a new lookup at the next fetch.
    forget_held();
    // The key packs CRm and opcode 2, so 0x51 is CRm 5 with opcode 2 of 1. Instruction lines go by
    // the untranslated address, as in fetch_lines(). The view is not touched here: the next fetch
    // misses and refill() compares it with DRAM.
    switch (crm << 4 | opc2) {
    case 0x50: icache_.invalidate_all(); return;
    case 0x51: icache_.invalidate_line(value); return;
    case 0x52: icache_.invalidate_index(value); return;
    case 0x70:
        icache_.invalidate_all();
        if (dcache_)
            dcache_->invalidate_all();
        return;
    default: break;
    }
    if (dcache_ == nullptr)
        return;
    // The by-address operations act on the line that value maps to in DRAM.
    uint32_t pa = 0;
    MemAttr attr;
    // An address that does not translate into DRAM has no line here, so the operation is dropped.
    // The index and whole-cache forms do not use pa.
    if (opc2 == 1 && !translate(value, &pa, &attr))
        return;
    switch (crm << 4 | opc2) {
    case 0x60: dcache_->invalidate_all(); break;
    case 0x61: dcache_->invalidate_line(pa); break;
    case 0x62: dcache_->invalidate_index(value); break;
    case 0xa1: dcache_->clean_line(pa); break;
    case 0xa2: dcache_->clean_index(value); break;
    case 0xa3:
        while (!dcache_->test_clean()) {
        }
        break;
    case 0xa4: dcache_->drain_write_buffer(); break;
    case 0xe1: dcache_->clean_invalidate_line(pa); break;
    case 0xe2: dcache_->clean_invalidate_index(value); break;
    case 0xe3:
        while (!dcache_->test_clean_invalidate()) {
        }
        break;
    default: break;
    }
}

}  // namespace sim::arm
