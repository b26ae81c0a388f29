/*
 * Puts the board's data cache model between Unicorn's CPU and DRAM. Each hooked access is
 * translated from virtual to physical, given its memory attributes and passed to the cache; a
 * load's result is then written into the view, where Unicorn picks it up. Translation rests on
 * copies of the control register and table base, kept current by hooks on the guest's own CP15
 * writes, and by refresh() after the emulator writes them itself. Images must go through
 * watch_code(), or their mapping changes go unnoticed.
 */
#include "sim/arm/cached_dram.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace sim::arm {

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kControlMmu = 0x1;

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

const uc_arm_reg kRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                              UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                              UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                              UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// An unconditional MCR to CP15 that changes what an address means to the
// cache: the control register (c1), the table base (c2), a TLB operation
// (c8). Gives its register.
bool is_mapping_write(uint32_t insn, uint32_t* rd)
{
    // The mask fixes the condition (always), opcode 1 (0), the direction (to the coprocessor) and
    // coprocessor 15. For example, 0xee010f10 passes, with c1 as its CRn and r0 as its source.
    if ((insn & 0xfff00f10u) != 0xee000f10u)
        return false;
    uint32_t crn = insn >> 16 & 0xf;
    *rd = insn >> 12 & 0xf;
    return crn == 1 || crn == 2 || crn == 8;
}

}  // namespace

void CachedDram::Deleter::operator()(uint8_t* p) const
{
    std::free(p);
}

CachedDram::CachedDram(uc_engine* uc, Board& board)
    : uc_(uc),
      board_(board),
      cache_(*board.data_cache()),
      view_(static_cast<uint8_t*>(std::calloc(Dram::kSize, 1))),
      section_attr_(4096, kUnknown)
{
    if (!view_)
        throw std::bad_alloc();
    // The view starts zeroed, so only pages of DRAM that hold a nonzero byte are copied here.
    sync_view();
    uc_hook h;
    // Hook ranges are virtual addresses; the firmware maps DRAM flat.
    uint64_t end = uint64_t(Dram::kBase) + Dram::kSize - 1;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_read), this, Dram::kBase, end),
          "hooking DRAM reads");
    hooks_.push_back(h);
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_write), this, Dram::kBase, end),
          "hooking DRAM writes");
    hooks_.push_back(h);
}

// The hooks carry a pointer to this object, so they must go before it does, and the engine must
// still be open at this point.
CachedDram::~CachedDram()
{
    for (uc_hook h : op_hooks_)
        uc_hook_del(uc_, h);
    for (uc_hook h : hooks_)
        uc_hook_del(uc_, h);
}

void CachedDram::watch_code(uint32_t addr, const std::vector<uint8_t>& code)
{
    // Looks at whole aligned steps of four bytes; a shorter tail is ignored. Data words that
    // happen to look like such a write get a hook too, which does nothing unless that address is
    // executed.
    for (size_t off = 0; off + 4 <= code.size(); off += 4) {
        uint32_t insn, rd;
        std::memcpy(&insn, &code[off], 4);
        if (!is_mapping_write(insn, &rd))
            continue;
        uint64_t at = addr + off;
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_mapping_write), this, at, at),
              "hooking a CP15 write");
        op_hooks_.push_back(h);
    }
}

uint32_t CachedDram::cp15(uint32_t crn) const
{
    uc_arm_cp_reg r{15, 0, 0, crn, 0, 0, 0, 0};
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return uint32_t(r.val);
}

// The remembered section attributes came from the old table and control bits, so they are dropped
// and walked again on demand.
void CachedDram::refresh()
{
    control_ = cp15(1);
    ttbr_ = cp15(2);
    cache_.set_control(control_);
    std::fill(section_attr_.begin(), section_attr_.end(), kUnknown);
}

void CachedDram::sync_view()
{
    const uint8_t* dram = board_.dram.bytes(Dram::kBase, Dram::kSize);
    uint8_t* view = view_.get();
    for (uint32_t off = 0; off < Dram::kSize; off += kPage) {
        // Comparing first spares unchanged pages the copy and keeps their translated code.
        if (std::memcmp(view + off, dram + off, kPage) == 0)
            continue;
        std::memcpy(view + off, dram + off, kPage);
        // Unicorn would otherwise go on running blocks translated from the old bytes. The end
        // address is exclusive.
        uc_ctl_remove_cache(uc_, uint64_t(Dram::kBase) + off, uint64_t(Dram::kBase) + off + kPage);
    }
}

uint32_t CachedDram::table_word(uint32_t pa)
{
    // Descriptors come from DRAM itself, so an entry still dirty in the cache is not seen. Outside
    // DRAM the result is 0, which translate() treats as unmapped: address unchanged, neither
    // cached nor buffered.
    return board_.dram.contains(pa, 4) ? board_.dram.read(pa - Dram::kBase, 4) : 0;
}

uint32_t CachedDram::translate(uint32_t va, MemAttr* attr)
{
    if (!(control_ & kControlMmu)) {
        *attr = MemAttr::strongly_ordered;
        return va;
    }
    uint8_t& known = section_attr_[va >> 20];
    if (known != kUnknown) {
        *attr = MemAttr(known);
        return va;  // a flat section
    }
    // One word per megabyte: with the table at 0xc0004000, address 0xc0010000 has index 0xc00 and
    // its descriptor at 0xc0007000.
    uint32_t l1 = table_word((ttbr_ & ~0x3fffu) + (va >> 20) * 4);
    uint32_t pa = va;
    uint32_t desc = 0;
    if ((l1 & 3) == 2) {
        pa = (l1 & 0xfff00000u) | (va & 0x000fffffu);
        desc = l1;
    } else if ((l1 & 3) == 1) {
        // Bits 19 to 12 choose among 256 words, so 0xc0012345 takes word 0x12.
        uint32_t l2 = table_word((l1 & ~0x3ffu) + ((va >> 12) & 0xff) * 4);
        pa = (l2 & 0xfffff000u) | (va & 0xfffu);
        desc = (l2 & 3) == 2 ? l2 : 0;
    }
    *attr = mem_attr(desc & 0x8, desc & 0x4);
    // Only flat sections are remembered, because the shortcut above returns va unchanged. Page
    // mappings are walked on each access.
    if ((l1 & 3) == 2 && pa == va)
        known = uint8_t(*attr);
    return pa;
}

void CachedDram::read(uint32_t va, unsigned size)
{
    MemAttr attr;
    uint32_t pa = translate(va, &attr);
    if (!board_.dram.contains(pa, size))
        return;
    uint8_t* cell = view_.get() + (pa - Dram::kBase);
    uint32_t line = cache_.geometry().line_bytes;
    // The word path needs an access within one line. With 32-byte lines, four bytes at offset 28
    // fit, while four at offset 30 are split into bytes, as are accesses wider than four bytes.
    if (size <= 4 && (pa & (line - 1)) + size <= line) {
        uint32_t v = cache_.read(pa, size, attr);
        std::memcpy(cell, &v, size);
        return;
    }
    for (unsigned i = 0; i < size; ++i)
        cell[i] = uint8_t(cache_.read(pa + i, 1, attr));
}

void CachedDram::write(uint32_t va, unsigned size, uint64_t value)
{
    MemAttr attr;
    uint32_t pa = translate(va, &attr);
    if (!board_.dram.contains(pa, size))
        return;
    uint32_t line = cache_.geometry().line_bytes;
    if (size <= 4 && (pa & (line - 1)) + size <= line) {
        cache_.write(pa, size, uint32_t(value), attr);
        return;
    }
    // Little-endian split: the lowest byte of value goes to the lowest address.
    for (unsigned i = 0; i < size; ++i)
        cache_.write(pa + i, 1, uint32_t(value >> (8 * i)) & 0xff, attr);
}

void CachedDram::on_read(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self)
{
    static_cast<CachedDram*>(self)->read(uint32_t(addr), unsigned(size));
}

void CachedDram::on_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* self)
{
    static_cast<CachedDram*>(self)->write(uint32_t(addr), unsigned(size), uint64_t(value));
}

void CachedDram::on_mapping_write(uc_engine* uc, uint64_t addr, uint32_t, void* self)
{
    auto* c = static_cast<CachedDram*>(self);
    uint32_t insn = 0, rd = 0;
    // The instruction is read again from memory, since the code may have changed after
    // watch_code() placed the hook.
    if (uc_mem_read(uc, addr, &insn, 4) != UC_ERR_OK || !is_mapping_write(insn, &rd))
        return;
    uint32_t v = 0;
    // The hook runs before the instruction, so CP15 still holds the old value and the new one is
    // taken from the source register.
    uc_reg_read(uc, kRegs[rd], &v);
    uint32_t crn = insn >> 16 & 0xf;
    bool whole_register = (insn & 0xef) == 0;  // CRm 0, opcode 2 0
    if (crn == 1 && whole_register)
        c->control_ = v;
    else if (crn == 2 && whole_register)
        c->ttbr_ = v;
    c->cache_.set_control(c->control_);
    // A TLB operation changes neither copy, but the guest may have edited its tables, so the
    // attributes are forgotten here too.
    std::fill(c->section_attr_.begin(), c->section_attr_.end(), kUnknown);
}

// Runs before the instruction. A test-and-clean cleans every dirty line at
// once, so the Z flag that Unicorn reports (set: nothing left) is right.
void CachedDram::cache_op(uint32_t crm, uint32_t opc2, uint32_t value)
{
    MemAttr attr;
    // The key joins both fields: CRm 10 with opcode 2 of 1 gives 0xa1, cleaning a line by address.
    // By-address operations translate first, as the cache is addressed physically; by-index ones
    // pass the value as it is.
    switch (crm << 4 | opc2) {
    case 0x50: sync_view(); break;  // invalidate the I-cache
    case 0x60: cache_.invalidate_all(); break;
    case 0x70:
        cache_.invalidate_all();
        sync_view();
        break;
    case 0x61: cache_.invalidate_line(translate(value, &attr)); break;
    case 0x62: cache_.invalidate_index(value); break;
    case 0xa1: cache_.clean_line(translate(value, &attr)); break;
    case 0xa2: cache_.clean_index(value); break;
    case 0xa3:
        // Repeats until the model reports nothing dirty, so the guest's own loop ends after one
        // pass.
        while (!cache_.test_clean()) {
        }
        break;
    case 0xa4: cache_.drain_write_buffer(); break;
    case 0xe1: cache_.clean_invalidate_line(translate(value, &attr)); break;
    case 0xe2: cache_.clean_invalidate_index(value); break;
    case 0xe3:
        while (!cache_.test_clean_invalidate()) {
        }
        break;
    default: break;
    }
}

}  // namespace sim::arm
