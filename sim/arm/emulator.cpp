#include "sim/arm/emulator.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim::arm {

namespace {

constexpr uint32_t kRefHz = 27'000'000;
// Reads of a register giving the same value before the loop counts as polling.
constexpr unsigned kPollRepeats = 4;
// Instructions between two reads of a polled register, at most.
constexpr uint64_t kPollGapInsns = 64;

// Unicorn's exception numbers.
enum : uint32_t {
    kExcpUndefined = 1,
    kExcpSwi = 2,
    kExcpPrefetchAbort = 3,
    kExcpDataAbort = 4,
    kExcpBreakpoint = 7,
};

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

uint32_t core_clock_hz(const Rct& rct)
{
    if (rct.reg(Rct::pll_off) & 0x7fffffffu)
        return 0;
    uint32_t word = rct.reg(Rct::pll);
    uint32_t n = (word >> 24) & 0x7f;
    uint32_t s = (word >> 16) & 0xf;
    uint32_t d = (word >> 12) & 0xf;
    uint32_t b6 = (rct.reg(Rct::reg_104) >> 6) & 1;
    return (n + b6 + 1) * (d + 1) * kRefHz / (s + 1) / 2;
}

// Unicorn's C callbacks. No C++ exception may cross Unicorn's frames: a run
// end thrown by a model is kept and the emulation stopped.
struct Emulator::Hooks {
    static void block(uc_engine*, uint64_t addr, uint32_t size, void* self)
    {
        auto* e = static_cast<Emulator*>(self);
        if (e->probing_)
            return;
        e->insns_ += size >> 2;
        uint32_t a = uint32_t(addr);
        if (a - e->code_lo_ >= e->code_len_ || e->insns_ >= e->deadline_ || e->irq_wanted_ ||
            (a == e->last_block_ && size == 4) || a == e->exception_halt_)
            e->on_block(a, size);
        e->last_block_ = e->end_ ? UINT32_MAX : a;
    }
    static void interrupt(uc_engine*, uint32_t intno, void* self) { static_cast<Emulator*>(self)->on_interrupt(intno); }
    static void cache_op(uc_engine*, uint64_t addr, uint32_t, void* self)
    {
        static_cast<Emulator*>(self)->on_cache_op(uint32_t(addr));
    }
    static bool invalid(uc_engine* uc, void* self)
    {
        static_cast<Emulator*>(self)->pending_ = Pending::undefined;
        uc_emu_stop(uc);
        return false;
    }
    static void probe(uc_engine*, uc_mem_type type, uint64_t addr, int, int64_t, void* self)
    {
        auto* e = static_cast<Emulator*>(self);
        if (!e->probing_ || e->probe_seen_)
            return;
        e->probe_seen_ = true;
        e->probe_addr_ = uint32_t(addr);
        e->probe_write_ = type == UC_MEM_WRITE;
    }
};

Emulator::Emulator(Board& board) : board_(board)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "starting Unicorn");
    try {
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "selecting the ARM926");
        memory_ = std::make_unique<MemoryPath>(
            uc_, board_,
            MemoryPath::BusPort{[this](uint32_t a, unsigned w) { return bus_read(a, w); },
                                [this](uint32_t a, unsigned w, uint32_t v) { bus_write(a, w, v); }});
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this, 1, 0), "block hook");
        hooks_.push_back(h);
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::interrupt), this, 1, 0),
              "interrupt hook");
        hooks_.push_back(h);
        check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(Hooks::invalid), this, 1, 0),
              "invalid-instruction hook");
        hooks_.push_back(h);
    } catch (...) {
        memory_.reset();
        uc_close(uc_);
        throw;
    }
    update_core_clock();
    after_time_moved();
}

Emulator::~Emulator()
{
    for (uc_hook h : hooks_)
        uc_hook_del(uc_, h);
    memory_.reset();
    uc_close(uc_);
}

void Emulator::add_image(const ElfImage& image)
{
    if (CachedDram* c = memory_->cached()) {
        for (const ElfImage::Segment& seg : image.segments()) {
            if (seg.executable)
                c->watch_code(seg.addr, seg.bytes);
        }
    }
    images_.push_back(image);
    set_current(nullptr);
    hook_cache_ops(image);
}

namespace {

// mcr/mrc p15, 0, Rd, c7, CRm, opc2: a cache or write-buffer operation.
bool is_cache_op(uint32_t word)
{
    return (word & 0x0fef0f10u) == 0x0e070f10u;
}

}  // namespace

void Emulator::hook_cache_ops(const ElfImage& image)
{
    for (const ElfImage::Segment& s : image.segments()) {
        if (!s.executable)
            continue;
        for (size_t off = 0; off + 4 <= s.bytes.size(); off += 4) {
            uint32_t word;
            std::memcpy(&word, s.bytes.data() + off, 4);
            if (!is_cache_op(word))
                continue;
            uint64_t addr = s.addr + off;
            uc_hook h;
            check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::cache_op), this, addr, addr + 3),
                  "cache operation hook");
            hooks_.push_back(h);
        }
    }
}

void Emulator::on_cache_op(uint32_t addr)
{
    if (!memory_->on_cache_op || probing_)
        return;
    uint32_t word = 0;
    if (uc_mem_read(uc_, addr, &word, 4) != UC_ERR_OK || !is_cache_op(word))
        return;
    uint32_t rd = (word >> 12) & 0xf;
    uint32_t value = rd == 15 ? 0 : reg(uc_arm_reg(UC_ARM_REG_R0 + rd));
    if (rd == 13)
        value = reg(UC_ARM_REG_SP);
    else if (rd == 14)
        value = reg(UC_ARM_REG_LR);
    memory_->on_cache_op({word & 0xf, (word >> 5) & 7, value, (word & 0x00100000u) != 0});
}

void Emulator::set_current(const ElfImage* image)
{
    current_ = image;
    code_lo_ = image ? image->code_begin() : 0;
    code_len_ = image ? image->code_end() - image->code_begin() : 0;
    exception_halt_ = image ? image->symbol("exception_halt").value_or(UINT32_MAX) : UINT32_MAX;
}

void Emulator::load(const ElfImage& image)
{
    for (const ElfImage::Segment& s : image.segments()) {
        if (s.bytes.empty())
            continue;
        uint8_t* dst = board_.dram.bytes(s.addr, s.bytes.size());
        if (dst == nullptr)
            throw std::runtime_error(image.path() + ": a segment lies outside DRAM");
        std::memcpy(dst, s.bytes.data(), s.bytes.size());
        // Code translated from what these bytes replace is stale.
        uc_ctl_remove_cache(uc_, uint64_t(s.addr), uint64_t(s.addr) + s.bytes.size());
    }
    if (CachedDram* c = memory_->cached())
        c->sync_view();
}

uint32_t Emulator::reg(uc_arm_reg r) const
{
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
}

void Emulator::set_reg(uc_arm_reg r, uint32_t v)
{
    uc_reg_write(uc_, r, &v);
}

uint32_t Emulator::cp15(uint32_t crn, uint32_t crm, uint32_t opc2) const
{
    uc_arm_cp_reg r{15, 0, 0, crn, crm, 0, opc2, 0};
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return uint32_t(r.val);
}

void Emulator::set_cp15(uint32_t crn, uint32_t crm, uint32_t opc2, uint32_t v)
{
    uc_arm_cp_reg r{15, 0, 0, crn, crm, 0, opc2, v};
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r);
}

void Emulator::reset(uint32_t pc)
{
    set_reg(UC_ARM_REG_CPSR, cpsr::kModeSvc | cpsr::kIrqMask | cpsr::kFiqMask);
    set_cp15(1, 0, 0, cp15(1) & ~(cp15::kMmu | cp15::kDcache | cp15::kIcache | cp15::kHighVectors));
    set_reg(UC_ARM_REG_PC, pc);
    last_block_ = UINT32_MAX;
    if (CachedDram* c = memory_->cached()) {
        c->refresh();
        c->sync_view();
    }
}

MmuState Emulator::mmu() const
{
    return {cp15(1), cp15(2), cp15(3), (reg(UC_ARM_REG_CPSR) & cpsr::kModeMask) != cpsr::kModeUser};
}

const ElfImage* Emulator::image_at(uint32_t addr) const
{
    for (const ElfImage& img : images_)
        if (img.holds_code(addr))
            return &img;
    return nullptr;
}

bool Emulator::in_halt_routine(uint32_t addr) const
{
    return current_ != nullptr && current_->function_at(addr).find("halt") != std::string::npos;
}

RunEnd Emulator::run()
{
    end_.reset();
    last_block_ = UINT32_MAX;
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (const ElfImage* img = image_at(pc))
        set_current(img);
    while (!end_) {
        pending_ = Pending::none;
        uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC), 0xffffffffu, 0, 0);
        if (end_)
            break;
        pc = reg(UC_ARM_REG_PC);
        if (pending_ == Pending::data_abort) {
            enter_data_abort(pc);
        } else if (pending_ == Pending::undefined || err == UC_ERR_INSN_INVALID) {
            enter(Exception::undefined, pc);
        } else if (err != UC_ERR_OK) {
            end(EndReason::abort, pc, std::string("emulator: ") + uc_strerror(err) + " at " + hex(pc));
        }
    }
    catch_up();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    RunEnd e = *end_;
    e.cpsr = reg(UC_ARM_REG_CPSR);
    e.control = cp15(1);
    return e;
}

void Emulator::end(EndReason reason, uint32_t code, std::string what, uint32_t entry)
{
    RunEnd e;
    e.reason = reason;
    e.code = code;
    e.entry = entry;
    e.what = std::move(what);
    end_with(e);
}

// Called in a catch block inside a callback: a run end thrown by a model
// ends the run; any other exception is thrown again once Unicorn returned.
void Emulator::keep_exception()
{
    try {
        throw;
    } catch (const RunEnded& r) {
        end_with(r.end);
    } catch (...) {
        if (!failure_)
            failure_ = std::current_exception();
        end(EndReason::stopped, 0, "the emulator failed");
    }
}

void Emulator::end_with(const RunEnd& e)
{
    if (!end_)
        end_ = e;
    uc_emu_stop(uc_);
}

void Emulator::on_block(uint32_t a, uint32_t size)
{
    if (end_)
        return;
    if (a - code_lo_ >= code_len_) {
        // Code that the MMU maps onto the image's own (the vector page) is the image's.
        if (!maps_current_code(a)) {
            const ElfImage* next = image_at(a);
            if (next == nullptr || next != current_) {
                RunEnd e;
                e.reason = EndReason::handover;
                e.entry = a;
                e.from = last_block_;
                e.r0 = reg(UC_ARM_REG_R0);
                e.r1 = reg(UC_ARM_REG_R1);
                e.r2 = reg(UC_ARM_REG_R2);
                end_with(e);
                return;
            }
        }
    }
    if (insns_ >= deadline_)
        catch_up();
    if (a == last_block_ && size == 4) {
        // A branch to itself: a halt unless an interrupt can end the wait.
        bool masked = reg(UC_ARM_REG_CPSR) & cpsr::kIrqMask;
        if (masked || in_halt_routine(a)) {
            end(EndReason::halt, 0, "a loop branching to itself at " + hex(a));
            return;
        }
        if (!board_.vic.pending())
            idle(board_.config.access_ns);
    }
    if (a == exception_halt_) {
        end(EndReason::halt, reg(UC_ARM_REG_R0), "exception_halt");
        return;
    }
    if (end_ || !irq_wanted_)
        return;
    if (reg(UC_ARM_REG_CPSR) & cpsr::kIrqMask)
        return;
    if (!board_.vic.pending()) {
        irq_wanted_ = false;
        return;
    }
    enter(Exception::irq, a);
}

void Emulator::on_interrupt(uint32_t intno)
{
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (probing_) {
        uc_emu_stop(uc_);
        return;
    }
    switch (intno) {
    case kExcpSwi: enter(Exception::swi, pc - 4); break;
    case kExcpPrefetchAbort: enter(Exception::prefetch_abort, pc); break;
    case kExcpDataAbort:
        pending_ = Pending::data_abort;
        uc_emu_stop(uc_);
        break;
    case kExcpBreakpoint: end(EndReason::breakpoint, pc, "bkpt at " + hex(pc)); break;
    case kExcpUndefined: enter(Exception::undefined, pc); break;
    default: end(EndReason::trap, pc, "exception " + std::to_string(intno) + " at " + hex(pc)); break;
    }
}

bool Emulator::maps_current_code(uint32_t va)
{
    Translation t = translate(mmu(), va, false, [this](uint32_t a) { return memory_->read_phys(a); });
    return t.status == 0 && current_ != nullptr && current_->holds_code(t.pa);
}

void Emulator::enter(Exception e, uint32_t addr)
{
    uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    ExceptionEntry x = exception_entry(e, cpsr, addr, cp15(1) & cp15::kHighVectors);
    // A vector outside the current image's code: the exception has no handler.
    if (!maps_current_code(x.vector)) {
        static const char* const names[] = {"undefined instruction", "SWI", "prefetch abort",
                                            "data abort", "interrupt", "fast interrupt"};
        end(e == Exception::data_abort || e == Exception::prefetch_abort ? EndReason::abort : EndReason::trap, addr,
            std::string(names[unsigned(e)]) + " at " + hex(addr) + " with no handler");
        return;
    }
    set_reg(UC_ARM_REG_CPSR, x.cpsr);
    set_reg(UC_ARM_REG_SPSR, cpsr);
    set_reg(UC_ARM_REG_LR, x.lr);
    set_reg(UC_ARM_REG_PC, x.vector);
    last_block_ = UINT32_MAX;
}

// Unicorn leaves the fault's address and status unset: the faulting
// instruction runs once more under a memory hook that sees its address.
void Emulator::enter_data_abort(uint32_t pc)
{
    uc_hook h;
    probing_ = true;
    probe_seen_ = false;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::probe), this, 1,
                      0),
          "memory hook");
    uint64_t counted = insns_;
    // Bounded by the address, not a count: a count hook's removal flushes every translation.
    uc_emu_start(uc_, pc, pc + 4, 0, 0);
    uc_hook_del(uc_, h);
    probing_ = false;
    insns_ = counted;
    set_reg(UC_ARM_REG_PC, pc);
    uint32_t far = probe_seen_ ? probe_addr_ : 0;
    Translation t = translate(mmu(), far, probe_write_, [this](uint32_t a) { return memory_->read_phys(a); });
    set_cp15(5, 0, 0, t.status);
    set_cp15(6, 0, 0, far);
    enter(Exception::data_abort, pc);
}

uint32_t Emulator::bus_read(uint32_t addr, unsigned width)
{
    if (end_)
        return 0;
    ++bus_accesses_;
    try {
        uint64_t gap = insns_ - poll_at_;
        if (poll_repeats_ >= kPollRepeats && addr == poll_addr_ && gap <= kPollGapInsns)
            idle(board_.config.access_ns + gap * ps_per_insn_ / 1000);
        advance(board_.config.access_ns);
        uint32_t v = board_.bus.read(addr, width);
        after_time_moved();
        if (addr == poll_addr_ && v == poll_value_ && gap <= kPollGapInsns) {
            ++poll_repeats_;
        } else {
            poll_repeats_ = 0;
            poll_addr_ = addr;
            poll_value_ = v;
        }
        poll_at_ = insns_;
        return v;
    } catch (...) {
        keep_exception();
        return 0;
    }
}

void Emulator::bus_write(uint32_t addr, unsigned width, uint32_t value)
{
    if (end_)
        return;
    ++bus_accesses_;
    try {
        poll_repeats_ = 0;
        poll_addr_ = UINT32_MAX;
        advance(board_.config.access_ns);
        board_.bus.write(addr, width, value);
        if (addr - Rct::kBase < Rct::kSize)
            update_core_clock();
        after_time_moved();
        if (board_.reset_requested())
            end(EndReason::reset, 0, "");
    } catch (...) {
        keep_exception();
    }
}

void Emulator::update_core_clock()
{
    uint32_t hz = core_clock_hz(board_.rct);
    if (hz == 0)
        hz = kRefHz;
    if (hz == core_hz_)
        return;
    catch_up();
    core_hz_ = hz;
    ps_per_insn_ = 1'000'000'000'000ull / hz;
}

void Emulator::advance(uint64_t extra_ns)
{
    uint64_t n = insns_ - flushed_insns_;
    flushed_insns_ = insns_;
    uint64_t ps = n * ps_per_insn_ + ps_left_;
    ps_left_ = ps % 1000;
    board_.advance(ps / 1000 + extra_ns);
}

void Emulator::catch_up()
{
    if (insns_ == flushed_insns_)
        return;
    try {
        advance(0);
    } catch (...) {
        keep_exception();
    }
    after_time_moved();
}

void Emulator::after_time_moved()
{
    irq_wanted_ = board_.vic.pending() != 0;
    uint64_t now = board_.now();
    uint64_t next = board_.next_change();
    uint64_t slice = kMaxSliceInsns;
    if (next != UINT64_MAX && ps_per_insn_ != 0) {
        uint64_t ns = next > now ? next - now : 0;
        slice = std::min(slice, std::max(kMinSliceInsns, ns * 1000 / ps_per_insn_ + 1));
    }
    deadline_ = insns_ + slice;
}

void Emulator::idle(uint64_t min_ns)
{
    catch_up();
    try {
        board_.idle(min_ns);
    } catch (...) {
        keep_exception();
    }
    ++idles_;
    after_time_moved();
}

}  // namespace sim::arm
